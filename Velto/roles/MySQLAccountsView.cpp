#include "Velto/roles/MySQLAccountsView.h"

#include "Velto/roles/AccountDetail.h"
#include "Velto/roles/RolesStyle.h"
#include "Velto/roles/TransientNotice.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QFrame>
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

constexpr int kIDRole = Qt::UserRole + 1;

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35)"));
    return line;
}

} // namespace

MySQLAccountsView::MySQLAccountsView(MySQLAccountsModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* pane = new QHBoxLayout(this);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);

    auto* listColumn = new QWidget(this);
    listColumn->setFixedWidth(270);
    auto* column = new QVBoxLayout(listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* filterBox = new QWidget(listColumn);
    auto* filterMargin = new QHBoxLayout(filterBox);
    filterMargin->setContentsMargins(10, 10, 10, 10);
    m_filter = new QLineEdit(filterBox);
    m_filter->setPlaceholderText(QStringLiteral("Filter accounts"));
    m_filter->addAction(
        SymbolIcon::icon(QStringLiteral("magnifyingglass"), RolesStyle::secondary(*this)),
        QLineEdit::LeadingPosition);
    m_filter->setMinimumHeight(30);
    filterMargin->addWidget(m_filter);
    column->addWidget(filterBox);
    m_list = new QTreeWidget(listColumn);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(8);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->viewport()->setAutoFillBackground(false);
    column->addWidget(m_list, 1);
    m_listProgress = new QProgressBar(m_list);
    m_listProgress->setRange(0, 0);
    m_listProgress->setTextVisible(false);
    m_listProgress->setFixedSize(80, 8);
    auto* noteRow = new QWidget(listColumn);
    auto* noteLine = new QHBoxLayout(noteRow);
    noteLine->setContentsMargins(12, 0, 12, 6);
    noteLine->setSpacing(6);
    auto* eye = new QLabel(noteRow);
    eye->setPixmap(
        SymbolIcon::pixmap(QStringLiteral("eye.slash"), RolesStyle::secondary(*this), 12));
    noteLine->addWidget(eye, 0, Qt::AlignTop);
    m_note = new QLabel(QStringLiteral("Seeing other accounts needs SELECT on the mysql database."),
                        noteRow);
    m_note->setWordWrap(true);
    m_note->setFont(RolesStyle::caption(*this));
    RolesStyle::tint(*m_note, RolesStyle::secondary(*this));
    noteLine->addWidget(m_note, 1);
    column->addWidget(noteRow);
    column->addWidget(divider(Qt::Horizontal, listColumn));
    auto* bar = new QWidget(listColumn);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(10, 10, 10, 10);
    barRow->setSpacing(8);
    m_new = new QToolButton(bar);
    m_new->setText(QStringLiteral("New"));
    m_new->setIcon(SymbolIcon::icon(QStringLiteral("plus")));
    m_new->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_new->setPopupMode(QToolButton::InstantPopup);
    auto* newMenu = new QMenu(m_new);
    newMenu->addAction(QString::fromUtf8("New User…"), this, [this] {
        AccountEditorRequest request;
        request.isRole = false;
        m_model.setEditing(request);
    });
    newMenu->addAction(QString::fromUtf8("New Role…"), this, [this] {
        AccountEditorRequest request;
        request.isRole = true;
        m_model.setEditing(request);
    });
    m_new->setMenu(newMenu);
    barRow->addWidget(m_new);
    barRow->addStretch();
    m_builtIn = new QCheckBox(QStringLiteral("Built-in"), bar);
    m_builtIn->setFont(RolesStyle::caption(*this));
    m_builtIn->setToolTip(
        QString::fromUtf8("Show the server’s own accounts (mysql.sys, mariadb.sys…)"));
    barRow->addWidget(m_builtIn);
    m_reload = new QToolButton(bar);
    m_reload->setAutoRaise(true);
    m_reload->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise")));
    m_reload->setAccessibleName(QStringLiteral("Reload Accounts"));
    m_reload->setToolTip(QStringLiteral("Reload accounts"));
    barRow->addWidget(m_reload);
    column->addWidget(bar);
    pane->addWidget(listColumn);
    pane->addWidget(divider(Qt::Vertical, this));
    auto* detailArea = new QWidget(this);
    m_detailHolder = new QVBoxLayout(detailArea);
    m_detailHolder->setContentsMargins(0, 0, 0, 0);
    pane->addWidget(detailArea, 1);

    m_notice = new TransientNotice(
        [this] { return m_model.notice(); },
        [this](std::optional<TransactionNotice> n) { m_model.setNotice(std::move(n)); }, this);

    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model.setFilter(text); });
    connect(m_builtIn, &QCheckBox::toggled, this, [this](bool on) { m_model.setShowsBuiltIn(on); });
    connect(m_reload, &QToolButton::clicked, this, &MySQLAccountsView::reload);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_filling || !item || !item->data(0, kIDRole).isValid()) {
            return;
        }
        m_model.setSelectedID(item->data(0, kIDRole).toString());
    });
    connect(&m_model, &MySQLAccountsModel::changed, this, &MySQLAccountsView::sync);
    DatabaseSession* session = m_model.session().get();
    connect(session, &DatabaseSession::isReadOnlyChanged, this, &MySQLAccountsView::sync);
    connect(session, &DatabaseSession::isReconnectingChanged, this, &MySQLAccountsView::sync);
    connect(session, &DatabaseSession::reconnectCountChanged, this, &MySQLAccountsView::reload);
    sync();
}

MySQLAccountsView::~MySQLAccountsView() {
    // Hiding the notice as the pane goes clears a success notice in the model: this pane
    // must no longer hear of it.
    disconnect(&m_model, nullptr, this, nullptr);
    disconnect(m_model.session().get(), nullptr, this, nullptr);
    // A sheet closing as the pane goes must not write back into a half-destroyed pane.
    for (QWidget* presented : std::initializer_list<QWidget*>{
             m_editor.data(), m_grantSheet.data(), m_dropSheet.data(), m_confirmation.data()}) {
        if (presented) {
            disconnect(presented, nullptr, this, nullptr);
            delete presented;
        }
    }
}

void MySQLAccountsView::reload() {
    m_model.load();
}

void MySQLAccountsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void MySQLAccountsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNotice();
    m_listProgress->move((m_list->width() - m_listProgress->width()) / 2, m_list->height() / 2);
}

void MySQLAccountsView::placeNotice() {
    m_notice->adjustSize();
    const int width = std::min(m_notice->sizeHint().width(), std::max(200, this->width() - 40));
    m_notice->resize(width, m_notice->heightForWidth(width) > 0 ? m_notice->heightForWidth(width)
                                                                : m_notice->sizeHint().height());
    m_notice->move((this->width() - m_notice->width()) / 2, 10);
    m_notice->raise();
}

void MySQLAccountsView::sync() {
    if (m_filter->text() != m_model.filter()) {
        m_filter->setText(m_model.filter());
    }
    if (m_builtIn->isChecked() != m_model.showsBuiltIn()) {
        m_builtIn->setChecked(m_model.showsBuiltIn());
    }
    const bool readOnly = m_model.session()->isReadOnly();
    m_new->setEnabled(!readOnly);
    m_new->setToolTip(readOnly ? QStringLiteral("This connection is read-only")
                               : QStringLiteral("Create a user or role"));
    m_listProgress->setVisible(m_model.isLoading() && m_model.accounts().isEmpty());
    m_note->parentWidget()->setVisible(m_model.seesOnlyOwnAccount());
    fillList();
    showDetail();
    m_notice->sync();
    placeNotice();
    present();
}

void MySQLAccountsView::fillList() {
    const QList<MySQLAccountsModel::Section> sections = m_model.sections();
    if (sections == m_listed && m_listedSelection == m_model.selectedID()) {
        return;
    }
    m_filling = true;
    m_listedSelection = m_model.selectedID();
    if (sections == m_listed) {
        // Only the selection moved: the rows stay, the current one follows.
        QTreeWidgetItem* current = nullptr;
        for (int s = 0; s < m_list->topLevelItemCount() && !current; ++s) {
            QTreeWidgetItem* header = m_list->topLevelItem(s);
            for (int r = 0; r < header->childCount() && !current; ++r) {
                if (m_listedSelection &&
                    header->child(r)->data(0, kIDRole).toString() == *m_listedSelection) {
                    current = header->child(r);
                }
            }
        }
        m_list->setCurrentItem(current);
        if (!current) {
            m_list->clearSelection();
        }
        m_filling = false;
        return;
    }
    m_listed = sections;
    m_list->clear();
    for (const MySQLAccountsModel::Section& section : sections) {
        auto* header = new QTreeWidgetItem(m_list, {section.title});
        header->setFlags(Qt::ItemIsEnabled);
        QFont font = m_list->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::DemiBold);
        header->setFont(0, font);
        header->setForeground(0, RolesStyle::secondary(*this));
        for (const MySQLAccount& account : section.accounts) {
            auto* item = new QTreeWidgetItem(header);
            item->setData(0, kIDRole, account.id());
            item->setSizeHint(0, QSize(0, 26));
            m_list->setItemWidget(item, 0, new AccountRow(account, m_list));
            if (m_model.selectedID() == account.id()) {
                m_list->setCurrentItem(item);
            }
        }
        header->setExpanded(true);
    }
    m_filling = false;
}

void MySQLAccountsView::showDetail() {
    const std::optional<MySQLAccount> selected = m_model.selectedAccount();
    QString key;
    if (m_model.error() && m_model.accounts().isEmpty()) {
        key = QStringLiteral("error:") + m_model.error()->message +
              (m_model.session()->isReconnecting() ? QStringLiteral(":r") : QString());
    } else if (selected) {
        key = QStringLiteral("account:") + selected->id();
    } else if (m_model.isLoading()) {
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
        disconnect(&m_model, nullptr, m_detail, nullptr);
        disconnect(m_model.session().get(), nullptr, m_detail, nullptr);
        m_detail->hide();
        m_detail->deleteLater();
    }
    QWidget* area = m_detailHolder->parentWidget();
    if (key.startsWith(QStringLiteral("error:"))) {
        m_detail = new ErrorStateView(
            *m_model.error(), m_model.session()->isReconnecting(), QStringLiteral("Try Again"),
            [this] { reload(); }, m_model.session()->profile().engine(), nullptr, area);
    } else if (selected) {
        m_detail = new AccountDetail(m_model, *selected, area);
    } else if (m_model.isLoading()) {
        auto* holder = new QWidget(area);
        auto* centre = new QVBoxLayout(holder);
        auto* busy = new QProgressBar(holder);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(120, 8);
        centre->addWidget(busy, 0, Qt::AlignCenter);
        m_detail = holder;
    } else {
        m_detail = new EmptyStateView(
            QStringLiteral("No account selected"), QStringLiteral("person.2"),
            QStringLiteral(
                "Pick a user or role to see how it signs in, its roles and its privileges."),
            RolesStyle::secondary(*this), true, nullptr, area);
    }
    m_detailHolder->addWidget(m_detail);
    m_detail->show();
}

void MySQLAccountsView::present() {
    if (m_model.editing() && !m_editor) {
        m_editor = new AccountEditorSheet(m_model, *m_model.editing(), this);
        m_editor->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_editor, &QDialog::finished, this, [this] {
            m_editor = nullptr; // it goes later; a new request gets a new sheet now
            m_model.setEditing(std::nullopt);
        });
        m_editor->open();
    }
    if (m_model.isGranting() && !m_grantSheet) {
        const std::optional<MySQLAccount> account = m_model.selectedAccount();
        if (!account) {
            // No account, no form: the request is cleared rather than left up empty.
            m_model.setGranting(false);
        } else {
            m_grantSheet =
                new AccountGrantSheet(m_model, *account, m_model.session()->catalog(), this);
            m_grantSheet->setAttribute(Qt::WA_DeleteOnClose);
            connect(m_grantSheet, &QDialog::finished, this, [this] { m_model.setGranting(false); });
            m_grantSheet->open();
        }
    }
    if (m_model.dropping() && !m_dropSheet) {
        m_dropSheet = new DropAccountSheet(m_model, *m_model.dropping(), this);
        m_dropSheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_dropSheet, &QDialog::finished, this,
                [this] { m_model.setDropping(std::nullopt); });
        m_dropSheet->open();
    }
    if (m_model.pendingConfirmation() && !m_confirmation) {
        const PendingRoleChange change = *m_model.pendingConfirmation();
        m_confirmation = new QMessageBox(QMessageBox::Warning, change.title, change.title,
                                         QMessageBox::NoButton, this);
        m_confirmation->setInformativeText(change.message);
        QPushButton* confirm =
            m_confirmation->addButton(change.button, QMessageBox::DestructiveRole);
        m_confirmation->addButton(QMessageBox::Cancel);
        m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
        m_confirmation->setWindowModality(Qt::WindowModal);
        QPointer<QMessageBox> box = m_confirmation;
        connect(m_confirmation, &QMessageBox::finished, this, [this, box, confirm, change] {
            const bool confirmed = box && box->clickedButton() == confirm;
            m_confirmation = nullptr;
            m_model.setPendingConfirmation(std::nullopt);
            if (confirmed && change.perform) {
                change.perform();
            }
        });
        m_confirmation->open();
    }
}

} // namespace velto
