/*
 * Fills and drives a two-part pane from a model and its database session. User input goes one way,
 * through slots that call the model's setters; the model answers with its changed signal, and
 * sync() then brings the controls, list, detail, notice and dialogs in line with it. Session
 * signals either call sync() or ask for a reload. Since sync() runs on every such signal, its
 * helpers remember what they last showed (the sections, the selected ID, a detail key, the open
 * dialogs) and do nothing when that still holds.
 */
#include "Velto/roles/PrincipalListView.h"

#include "Velto/roles/MySQLAccountsModel.h"
#include "Velto/roles/PrincipalDetail.h"
#include "Velto/roles/RolesModel.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/BannerBand.h"
#include "VeltoUI/controls/TransientNotice.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/QuestionBox.h"
#include "VeltoUI/style/RowColours.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velto {

namespace {

// Item data role under which a principal's row keeps its ID. Section headers carry no value here,
// which is how the selection handler tells them from principals.
constexpr int kIDRole = Qt::UserRole + 1;
// The list's width where there is room; beside a sidebar and an inspector it gives way to
// the detail, which keeps at least its own least width.
constexpr int kListWidth = 270;

// Asks for kListWidth whatever its contents would prefer, with the height left to its layout. The
// minimum size hint is untouched, so the column can still shrink below 270 when the pane is tight.
class ListColumn : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {kListWidth, QWidget::sizeHint().height()}; }
};

// Turns the model's notice into what the notice widget displays. No notice stays nullopt, so the
// widget can tell "nothing to show" from an empty message.
std::optional<TransientNotice::Content> shown(const std::optional<TransactionNotice>& notice) {
    if (!notice) {
        return std::nullopt;
    }
    return TransientNotice::Content{notice->id, notice->message, notice->isError};
}

} // namespace

template <typename Principal>
PrincipalListView<Principal>::PrincipalListView(std::shared_ptr<Model> model, Parts parts,
                                                QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_parts(std::move(parts)) {
    // A plain box layout rather than a fixed horizontal one, because arrange() flips its direction
    // when the pane gets narrow.
    auto* pane = new QBoxLayout(QBoxLayout::LeftToRight, this);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    m_pane = pane;

    auto* listColumn = new ListColumn(this);
    listColumn->setMaximumWidth(kListWidth);
    m_listColumn = listColumn;
    auto* column = new QVBoxLayout(listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* filterBox = new QWidget(listColumn);
    auto* filterMargin = new QHBoxLayout(filterBox);
    filterMargin->setContentsMargins(10, 10, 10, 10);
    m_filter = new QLineEdit(filterBox);
    m_filter->setPlaceholderText(m_parts.filterPlaceholder);
    m_filter->setAccessibleName(m_parts.filterPlaceholder);
    QAction* glass = m_filter->addAction(SymbolIcon::icon(QStringLiteral("magnifyingglass"),
                                                          readableTint(Palette::secondary(*this))),
                                         QLineEdit::LeadingPosition);
    // The field draws the glass as a button: it is named, and takes the keys to the field.
    glass->setText(m_parts.filterPlaceholder);
    connect(glass, &QAction::triggered, m_filter, [this] { m_filter->setFocus(); });
    m_filter->setMinimumHeight(30);
    filterMargin->addWidget(m_filter);
    column->addWidget(filterBox);
    m_list = new QTreeWidget(listColumn);
    m_list->setAccessibleName(m_parts.listName);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(8);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // A row's name, tags and symbols take its colours: the selection's, or its grey.
    RowColours::follow(*m_list);
    m_list->viewport()->setAutoFillBackground(false);
    column->addWidget(m_list, 1);
    // A child of the list but in no layout, so it floats over the rows; resizeEvent() places it.
    m_listProgress = new QProgressBar(m_list);
    // A range of 0 to 0 makes Qt draw a busy indicator instead of a percentage.
    m_listProgress->setRange(0, 0);
    m_listProgress->setTextVisible(false);
    m_listProgress->setFixedSize(80, 8);
    // Without a note m_noteRow and m_note stay null; sync() tests the row before touching it.
    if (m_parts.note) {
        m_noteRow = noteRow(*m_parts.note, listColumn);
        m_noteRow->layout()->setContentsMargins(12, 0, 12, 6);
        m_note = noteText(m_noteRow);
        column->addWidget(m_noteRow);
    }
    column->addWidget(divider(listColumn, Qt::Horizontal));
    auto* bar = new QWidget(listColumn);
    auto* barRow = new QHBoxLayout(bar);
    // Tight, so the list can give way to the detail beside a sidebar and an inspector.
    barRow->setContentsMargins(6, 10, 6, 10);
    barRow->setSpacing(4);
    m_new = new QToolButton(bar);
    m_new->setText(QStringLiteral("New"));
    m_new->setIcon(SymbolIcon::icon(QStringLiteral("plus")));
    m_new->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click opens the menu straight away; the button has no action of its own.
    m_new->setPopupMode(QToolButton::InstantPopup);
    auto* newMenu = new QMenu(m_new);
    // Each action's lambda keeps its own copy of the request, so it serves as a template that can
    // be used again and again. The handler stamps a new ID on a further copy and leaves the
    // captured one alone.
    for (const auto& [title, request] : m_parts.newItems) {
        newMenu->addAction(title, this, [this, request] {
            EditorRequest fresh = request; // every request is one of its own
            fresh.id = QUuid::createUuid();
            m_model->setEditing(fresh);
        });
    }
    m_new->setMenu(newMenu);
    barRow->addWidget(m_new);
    barRow->addStretch();
    m_builtIn = new QCheckBox(QStringLiteral("Built-in"), bar);
    m_builtIn->setFont(Typography::caption(*this));
    m_builtIn->setToolTip(m_parts.builtInToolTip);
    barRow->addWidget(m_builtIn);
    m_reload = new QToolButton(bar);
    m_reload->setAutoRaise(true);
    m_reload->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise")));
    m_reload->setAccessibleName(m_parts.reloadName);
    m_reload->setToolTip(m_parts.reloadToolTip);
    barRow->addWidget(m_reload);
    column->addWidget(bar);
    pane->addWidget(listColumn);
    // Both dividers sit in the layout for good and arrange() shows one at a time: the vertical
    // line side by side, the horizontal one when stacked. The pane starts side by side, so the
    // horizontal one is hidden here.
    m_across = divider(this, Qt::Vertical);
    m_down = divider(this, Qt::Horizontal);
    m_down->hide();
    pane->addWidget(m_across);
    pane->addWidget(m_down);
    auto* detailArea = new QWidget(this);
    detailArea->setMinimumWidth(PrincipalDetail::kMinimumWidth);
    m_detailArea = detailArea;
    m_detailHolder = new QVBoxLayout(detailArea);
    m_detailHolder->setContentsMargins(0, 0, 0, 0);
    m_detailHolder->setSpacing(8);
    pane->addWidget(detailArea, 1);

    // The notice stands in a band of its own above the detail: floating, it covered the
    // role's name; in a row that came and went, the detail jumped under the pointer.
    auto* band = new BannerBand(detailArea);
    // The notice holds no copy of the model's state: the first callback reads the current notice
    // when asked, the second clears it in the model.
    m_notice = new TransientNotice([this] { return shown(m_model->notice()); },
                                   [this] { m_model->setNotice(std::nullopt); }, band);
    band->reserveFor(*m_notice);
    band->addBanner(m_notice);
    m_detailHolder->addWidget(band);

    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setFilter(text); });
    connect(m_builtIn, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setShowsBuiltIn(on); });
    connect(m_reload, &QToolButton::clicked, this, [this] { reload(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Three cases are not a choice by the user: a change made by fillList() itself, the
        // current item going away (null), and a section header, which has no ID. Passing any of
        // them on would overwrite the model's selection.
        if (m_filling || !item || !item->data(0, kIDRole).isValid()) {
            return;
        }
        m_model->setSelectedID(item->data(0, kIDRole).template value<ID>());
    });
    connect(m_model.get(), &PrincipalListModel::changed, this, [this] { sync(); });
    DatabaseSession* session = m_model->session().get();
    connect(session, &DatabaseSession::isReadOnlyChanged, this, [this] { sync(); });
    connect(session, &DatabaseSession::isReconnectingChanged, this, [this] { sync(); });
    connect(session, &DatabaseSession::reconnectCountChanged, this, [this] {
        if (isVisible()) { // a hidden pane loads as it comes on screen
            reload();
        }
    });
    // A pane restored with its window appears before its session is connected.
    connect(session, &DatabaseSession::stateChanged, this, [this] {
        if (isVisible() &&
            m_model->session()->state().kind == DatabaseSession::State::Kind::connected) {
            reload();
        }
    });
    // A role made or dropped in a transaction comes or goes with its commit or rollback.
    connect(session, &DatabaseSession::transactionEndsChanged, this, [this] {
        if (isVisible()) {
            reload();
        }
    });
    // The model may already hold principals, a filter or a pending request, so the pane shows them
    // now instead of waiting for the next change.
    sync();
}

template <typename Principal>
PrincipalListView<Principal>::~PrincipalListView() {
    // Hiding the notice as the pane goes clears a success notice in the model: this pane
    // must no longer hear of it.
    disconnect(m_model.get(), nullptr, this, nullptr);
    disconnect(m_model->session().get(), nullptr, this, nullptr);
    // A sheet closing as the pane goes must not write back into a half-destroyed pane.
    for (QWidget* presented : std::initializer_list<QWidget*>{
             m_editor.data(), m_grantSheet.data(), m_dropSheet.data(), m_confirmation.data()}) {
        if (presented) {
            disconnect(presented, nullptr, this, nullptr);
            delete presented;
        }
    }
}

template <typename Principal>
void PrincipalListView<Principal>::reload() {
    m_model->reload();
}

// Reloads each time the pane is shown, which also catches up on the reconnects and transaction
// ends it ignored while hidden.
template <typename Principal>
void PrincipalListView<Principal>::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While connecting, the load waits for the connection (stateChanged) instead of failing.
    if (m_model->session()->state().kind != DatabaseSession::State::Kind::connecting) {
        reload();
    }
}

// Chooses between side by side and stacked from the pane's current width. The threshold is the
// list's least width, one pixel for the divider and the detail's least width: were these 150 and
// 300, a pane of 451 would stay side by side and one of 450 would stack.
template <typename Principal>
void PrincipalListView<Principal>::arrange() {
    const int sideBySide =
        m_listColumn->minimumSizeHint().width() + 1 + PrincipalDetail::kMinimumWidth;
    const bool stacked = width() < sideBySide;
    const auto direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // The layout's direction is itself the record of the current arrangement. Leaving early spares
    // a relayout on each resize step that doesn't cross the threshold.
    if (m_pane->direction() == direction) {
        return;
    }
    m_pane->setDirection(direction);
    // Stacked, the list may span the whole pane and the detail may shrink with it; side by side,
    // both width limits come back.
    m_listColumn->setMaximumWidth(stacked ? QWIDGETSIZE_MAX : kListWidth);
    m_detailArea->setMinimumWidth(stacked ? 0 : PrincipalDetail::kMinimumWidth);
    // The factors divide height when stacked and width otherwise. Of 500 pixels left beside the
    // divider, stacking gives about 200 to the list and 300 to the detail, minimum sizes
    // permitting. Side by side, the list's 0 keeps it at its preferred width and the detail takes
    // the rest.
    m_pane->setStretchFactor(m_listColumn, stacked ? 2 : 0);
    m_pane->setStretchFactor(m_detailArea, stacked ? 3 : 1);
    m_across->setVisible(!stacked);
    m_down->setVisible(stacked);
}

template <typename Principal>
void PrincipalListView<Principal>::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
    // Centred by hand: in a list 270 wide, the 80 wide bar starts at x = 95.
    m_listProgress->move((m_list->width() - m_listProgress->width()) / 2, m_list->height() / 2);
}

template <typename Principal>
void PrincipalListView<Principal>::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The titles have an explicit foreground, which doesn't follow a palette change by itself.
    if (event->type() == QEvent::PaletteChange) {
        tintSectionTitles();
    }
}

template <typename Principal>
void PrincipalListView<Principal>::tintSectionTitles() {
    // This pane's palette: the list hears of a new appearance after the pane does.
    const QColor colour = Palette::secondary(*this);
    // Top-level items are the section headers; the principals are their children and are not
    // touched.
    for (int s = 0; s < m_list->topLevelItemCount(); ++s) {
        m_list->topLevelItem(s)->setForeground(0, colour);
    }
}

// Brings the whole pane in line with the model and session. It can be called at any time and
// repeatedly, because each step compares or simply sets the current value.
template <typename Principal>
void PrincipalListView<Principal>::sync() {
    // Written only on a difference. While the user types, the model already has the same text, and
    // setting it again would move the cursor to the end.
    if (m_filter->text() != m_model->filter()) {
        m_filter->setText(m_model->filter());
    }
    if (m_builtIn->isChecked() != m_model->showsBuiltIn()) {
        m_builtIn->setChecked(m_model->showsBuiltIn());
    }
    const bool readOnly = m_model->session()->isReadOnly();
    // The reason New is off, or nullopt when it is on. Read-only comes first, so newRefusal isn't
    // asked then; a kind without that callback refuses nothing more. The same value switches the
    // button and supplies its tooltip.
    const std::optional<QString> refusal =
        readOnly             ? std::optional(QStringLiteral("This connection is read-only"))
        : m_parts.newRefusal ? m_parts.newRefusal()
                             : std::nullopt;
    m_new->setEnabled(!refusal);
    m_new->setToolTip(refusal.value_or(m_parts.newToolTip));
    // The bar appears only while there is nothing to show; a reload over existing principals
    // leaves the list uncovered.
    m_listProgress->setVisible(m_model->isLoading() && m_model->principals().isEmpty());
    if (m_noteRow) {
        m_noteRow->setVisible(m_parts.showsNote && m_parts.showsNote());
    }
    fillList();
    showDetail();
    m_notice->sync();
    present();
}

// Does the least work that brings the list up to date: nothing if sections and selection are
// unchanged, a move of the current row if only the selection changed, and a full rebuild
// otherwise. Keeping the rows in the second case also keeps the scroll position from being reset
// by a rebuild.
template <typename Principal>
void PrincipalListView<Principal>::fillList() {
    const QList<Section> sections = m_model->sections();
    if (sections == m_listed && m_listedSelection == m_model->selectedID()) {
        return;
    }
    // Clearing the list and setting its current item both emit currentItemChanged. The flag keeps
    // the handler from taking these for the user's choice, so it must be lowered again on both
    // ways out.
    m_filling = true;
    m_listedSelection = m_model->selectedID();
    if (sections == m_listed) {
        // Only the selection moved: the rows stay, the current one follows.
        QTreeWidgetItem* current = nullptr;
        // Looks the row up by ID, as item pointers aren't kept; both loops stop at the first
        // match.
        for (int s = 0; s < m_list->topLevelItemCount() && !current; ++s) {
            QTreeWidgetItem* header = m_list->topLevelItem(s);
            for (int r = 0; r < header->childCount() && !current; ++r) {
                if (m_listedSelection &&
                    header->child(r)->data(0, kIDRole).template value<ID>() == *m_listedSelection) {
                    current = header->child(r);
                }
            }
        }
        m_list->setCurrentItem(current);
        // The selected principal may be absent from the listed sections, or nobody may be
        // selected. No row is highlighted then, while the model's selection stays as it is.
        if (!current) {
            m_list->clearSelection();
        }
        m_filling = false;
        return;
    }
    m_listed = sections;
    m_list->clear();
    for (const Section& section : sections) {
        auto* header = new QTreeWidgetItem(m_list, {section.title});
        // Enabled but not selectable, so a header is drawn normally and can't become the
        // selection.
        header->setFlags(Qt::ItemIsEnabled);
        header->setFont(0, Typography::scaled(m_list->font(), 0.85, QFont::DemiBold));
        for (const Principal& principal : section.principals) {
            const ID id = Model::Traits::idOf(principal);
            auto* item = new QTreeWidgetItem(header);
            item->setData(0, kIDRole, QVariant::fromValue(id));
            // The cell has no text to take a height from, since a widget covers it; the hint fixes
            // each row at 26 pixels.
            item->setSizeHint(0, QSize(0, 26));
            QWidget* row = m_parts.row(principal, m_list);
            // A reader reads the cell, not the widget drawn over it.
            item->setData(0, Qt::AccessibleTextRole, row->accessibleName());
            // The list takes ownership of the row widget, so the clear() of the next rebuild
            // removes it with its item.
            m_list->setItemWidget(item, 0, row);
            // Restores the selection that clear() dropped. With nothing selected the optional is
            // empty, equals no ID, and no row becomes current.
            if (m_model->selectedID() == id) {
                m_list->setCurrentItem(item);
            }
        }
        header->setExpanded(true);
    }
    // Runs after the loop because it colours the headers that exist at that moment.
    tintSectionTitles();
    m_filling = false;
}

// Shows one of four pages, in this order of precedence: an error with no principals to show, the
// selected principal, loading, empty. A text key names the page and decides whether it must be
// rebuilt. For a principal it holds just the ID, so a changed record under the same ID keeps its
// page, along with whatever the user has scrolled or opened there.
template <typename Principal>
void PrincipalListView<Principal>::showDetail() {
    const std::optional<Principal> selected = m_model->selected();
    const bool reconnecting = m_model->session()->isReconnecting();
    QString key;
    if (m_model->error() && m_model->principals().isEmpty()) {
        // The error page is given the reconnecting state when it is built, so that state belongs
        // in the key: "error:timeout" turning into "error:timeout:r" rebuilds the page.
        key = QStringLiteral("error:") + m_model->error()->message +
              (reconnecting ? QStringLiteral(":r") : QString());
    } else if (selected) {
        key = QStringLiteral("principal:") +
              QVariant::fromValue(Model::Traits::idOf(*selected)).toString();
    } else if (m_model->isLoading()) {
        key = QStringLiteral("loading");
    } else {
        key = QStringLiteral("empty");
    }
    if (key == m_detailKey) {
        return;
    }
    m_detailKey = key;
    if (m_detail) {
        // It goes later; until then it no longer follows the model.
        disconnect(m_model.get(), nullptr, m_detail, nullptr);
        disconnect(m_model->session().get(), nullptr, m_detail, nullptr);
        // Deletion is deferred because the call may come from a control inside this very page,
        // such as the error page's Try Again. Hidden, the old page takes no room in the layout
        // beside its successor.
        m_detail->hide();
        m_detail->deleteLater();
    }
    QWidget* area = m_detailHolder->parentWidget();
    // The branches follow the same order as the key above. An "error:" key is made only when the
    // model has an error, so reading it here is sound.
    if (key.startsWith(QStringLiteral("error:"))) {
        m_detail = new ErrorStateView(
            *m_model->error(), reconnecting, QStringLiteral("Try Again"), [this] { reload(); },
            m_model->session()->profile().engine(), nullptr, area);
    } else if (selected) {
        m_detail = m_parts.detail(*selected, area);
    } else if (m_model->isLoading()) {
        auto* holder = new QWidget(area);
        auto* centre = new QVBoxLayout(holder);
        auto* busy = new QProgressBar(holder);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(120, 8);
        centre->addWidget(busy, 0, Qt::AlignCenter);
        m_detail = holder;
    } else {
        m_detail =
            new EmptyStateView(m_parts.emptyTitle, QStringLiteral("person.2"), m_parts.emptyMessage,
                               Palette::secondary(*this), true, nullptr, area);
    }
    m_detailHolder->addWidget(m_detail);
    // A widget created under a parent that is already visible starts hidden, so it is shown
    // explicitly.
    m_detail->show();
}

// Opens a dialog for each request in the model that has none on screen yet. The guarded pointer
// stops a later sync() from opening a second one for the same request, and closing the dialog
// clears the request, without which the next sync() would open it again. open() returns at once,
// so the answers arrive in the finished handlers.
template <typename Principal>
void PrincipalListView<Principal>::present() {
    if (m_model->editing() && !m_editor) {
        m_editor = m_parts.editor(*m_model->editing(), this);
        m_editor->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_editor, &QDialog::finished, this, [this] {
            m_editor = nullptr; // it goes later; a new request gets a new sheet now
            m_model->setEditing(std::nullopt);
        });
        m_editor->open();
    }
    if (m_model->isGranting() && !m_grantSheet) {
        const std::optional<Principal> principal = m_model->selected();
        if (!principal) {
            // Nobody selected, no form: the request is cleared rather than left up empty.
            m_model->setGranting(false);
        } else {
            m_grantSheet = m_parts.grantSheet(*principal, this);
            m_grantSheet->setAttribute(Qt::WA_DeleteOnClose);
            connect(m_grantSheet, &QDialog::finished, this,
                    [this] { m_model->setGranting(false); });
            m_grantSheet->open();
        }
    }
    // The request carries the principal to drop, so unlike granting this doesn't depend on the
    // selection.
    if (m_model->dropping() && !m_dropSheet) {
        m_dropSheet = m_parts.dropSheet(*m_model->dropping(), this);
        m_dropSheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_dropSheet, &QDialog::finished, this,
                [this] { m_model->setDropping(std::nullopt); });
        m_dropSheet->open();
    }
    if (m_model->pendingConfirmation() && !m_confirmation) {
        // A copy, because the handler clears the model's pending change before it runs the action.
        const PendingRoleChange change = *m_model->pendingConfirmation();
        m_confirmation = questionBox(QMessageBox::Warning, change.title, change.message,
                                     QMessageBox::NoButton, this);
        QPushButton* confirm =
            m_confirmation->addButton(change.button, QMessageBox::DestructiveRole);
        // Return must not revoke or drop: the safe answer is the default, as everywhere.
        confirm->setAutoDefault(false);
        QPushButton* cancel = m_confirmation->addButton(QMessageBox::Cancel);
        m_confirmation->setDefaultButton(cancel);
        m_confirmation->setEscapeButton(cancel);
        m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
        m_confirmation->setWindowModality(Qt::WindowModal);
        QPointer<QMessageBox> box = m_confirmation;
        // The order matters. The clicked button is read while the box still exists, then the
        // pointer and the request are cleared, and only then does the change run. Were they
        // cleared last, a further confirmation requested by the action would be wiped out with
        // this one.
        connect(m_confirmation, &QMessageBox::finished, this, [this, box, confirm, change] {
            const bool confirmed = box && box->clickedButton() == confirm;
            m_confirmation = nullptr;
            m_model->setPendingConfirmation(std::nullopt);
            // A change may come without an action, and calling an empty std::function would throw.
            if (confirmed && change.perform) {
                change.perform();
            }
        });
        m_confirmation->open();
    }
}

// The member functions are defined in this source file, not in the header, so each kind of
// principal needs its instantiation here; using the pane with another type would fail to link.
template class PrincipalListView<DatabaseRole>;
template class PrincipalListView<MySQLAccount>;

} // namespace velto
