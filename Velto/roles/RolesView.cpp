#include "Velto/roles/RolesView.h"

#include "Velto/roles/DropRoleSheet.h"
#include "Velto/roles/GrantSheet.h"
#include "Velto/roles/MySQLAccountsView.h"
#include "Velto/roles/RoleDetail.h"
#include "Velto/roles/RoleEditorSheet.h"
#include "Velto/roles/RolesStyle.h"
#include "Velto/roles/TransientNotice.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velto {

namespace {

constexpr int kOIDRole = Qt::UserRole + 1;

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35)"));
    return line;
}

} // namespace

// ---- RoleRow ----

QString RoleRow::symbolOf(const DatabaseRole& role) {
    if (role.isBuiltIn()) {
        return QStringLiteral("gearshape");
    }
    return role.attributes.canLogin ? QStringLiteral("person.fill")
                                    : QStringLiteral("person.2.fill");
}

QString RoleRow::accessibleText(const DatabaseRole& role) {
    QStringList parts{role.name(), role.isBuiltIn()           ? QStringLiteral("built-in role")
                                   : role.attributes.canLogin ? QStringLiteral("user")
                                                              : QStringLiteral("group")};
    if (role.isCurrentUser) {
        parts << QStringLiteral("you");
    }
    if (role.attributes.isSuperuser) {
        parts << QStringLiteral("superuser");
    }
    return parts.join(QStringLiteral(", "));
}

RoleRow::RoleRow(const DatabaseRole& role, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 6, 2);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setFixedWidth(18);
    symbol->setPixmap(SymbolIcon::pixmap(
        symbolOf(role),
        role.attributes.isSuperuser ? RolesStyle::orange() : RolesStyle::accent(*this), 14));
    row->addWidget(symbol);
    auto* name = new QLabel(role.name(), this);
    row->addWidget(name);
    row->addStretch();
    row->addSpacing(4);
    if (role.isCurrentUser) {
        auto* you = new QLabel(QStringLiteral("you"), this);
        you->setFont(RolesStyle::caption2(*this, QFont::DemiBold));
        RolesStyle::tint(*you, RolesStyle::secondary(*this));
        row->addWidget(you);
    }
    if (role.attributes.isSuperuser) {
        auto* bolt = new QLabel(this);
        bolt->setPixmap(SymbolIcon::pixmap(QStringLiteral("bolt.fill"), RolesStyle::orange(), 11));
        bolt->setToolTip(QStringLiteral("Superuser"));
        row->addWidget(bolt);
    }
    setAccessibleName(accessibleText(role));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---- RolesView ----

RolesView::RolesView(std::shared_ptr<RolesModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    auto* pane = new QHBoxLayout(this);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    if (MySQLAccountsModel* accounts = m_model->accounts()) {
        // A MySQL server has accounts, not PostgreSQL roles: none of the role queries run.
        m_accountsView = new MySQLAccountsView(*accounts, this);
        pane->addWidget(m_accountsView);
        return;
    }

    auto* listColumn = new QWidget(this);
    listColumn->setFixedWidth(270);
    auto* column = new QVBoxLayout(listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* filterBox = new QWidget(listColumn);
    auto* filterMargin = new QHBoxLayout(filterBox);
    filterMargin->setContentsMargins(10, 10, 10, 10);
    m_filter = new QLineEdit(filterBox);
    m_filter->setPlaceholderText(QStringLiteral("Filter roles"));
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
        RoleEditorRequest request;
        request.canLogin = true;
        m_model->setEditing(request);
    });
    newMenu->addAction(QString::fromUtf8("New Group…"), this, [this] {
        RoleEditorRequest request;
        request.canLogin = false;
        m_model->setEditing(request);
    });
    m_new->setMenu(newMenu);
    barRow->addWidget(m_new);
    barRow->addStretch();
    m_builtIn = new QCheckBox(QStringLiteral("Built-in"), bar);
    m_builtIn->setFont(RolesStyle::caption(*this));
    m_builtIn->setToolTip(
        QString::fromUtf8("Show PostgreSQL’s predefined roles (pg_read_all_data, pg_monitor…)"));
    barRow->addWidget(m_builtIn);
    m_reload = new QToolButton(bar);
    m_reload->setAutoRaise(true);
    m_reload->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise")));
    m_reload->setAccessibleName(QStringLiteral("Reload Roles"));
    m_reload->setToolTip(QStringLiteral("Reload roles"));
    barRow->addWidget(m_reload);
    column->addWidget(bar);
    pane->addWidget(listColumn);
    pane->addWidget(divider(Qt::Vertical, this));
    auto* detailArea = new QWidget(this);
    m_detailHolder = new QVBoxLayout(detailArea);
    m_detailHolder->setContentsMargins(0, 0, 0, 0);
    pane->addWidget(detailArea, 1);

    m_notice = new TransientNotice(
        [this] { return m_model->notice(); },
        [this](std::optional<TransactionNotice> n) { m_model->setNotice(std::move(n)); }, this);

    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setFilter(text); });
    connect(m_builtIn, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setShowsBuiltIn(on); });
    connect(m_reload, &QToolButton::clicked, this, &RolesView::reload);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_filling || !item || !item->data(0, kOIDRole).isValid()) {
            return;
        }
        m_model->setSelectedRoleID(item->data(0, kOIDRole).toUInt());
    });
    connect(m_model.get(), &RolesModel::changed, this, &RolesView::sync);
    DatabaseSession* session = m_model->session().get();
    connect(session, &DatabaseSession::isReadOnlyChanged, this, &RolesView::sync);
    connect(session, &DatabaseSession::isReconnectingChanged, this, &RolesView::sync);
    connect(session, &DatabaseSession::reconnectCountChanged, this, [this] {
        if (isVisible()) {
            reload();
        }
    });
    sync();
}

RolesView::~RolesView() {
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

void RolesView::reload() {
    if (m_accountsView) {
        m_accountsView->reload();
        return;
    }
    m_model->reload();
}

void RolesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_accountsView) { // the accounts pane loads as it comes on screen itself
        reload();
    }
}

void RolesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
}

void RolesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_accountsView) {
        return;
    }
    placeNotice();
    m_listProgress->move((m_list->width() - m_listProgress->width()) / 2, m_list->height() / 2);
}

void RolesView::placeNotice() {
    m_notice->adjustSize();
    const int width = std::min(m_notice->sizeHint().width(), std::max(200, this->width() - 40));
    m_notice->resize(width, m_notice->heightForWidth(width) > 0 ? m_notice->heightForWidth(width)
                                                                : m_notice->sizeHint().height());
    m_notice->move((this->width() - m_notice->width()) / 2, 10);
    m_notice->raise();
}

void RolesView::sync() {
    if (m_filter->text() != m_model->filter()) {
        m_filter->setText(m_model->filter());
    }
    if (m_builtIn->isChecked() != m_model->showsBuiltIn()) {
        m_builtIn->setChecked(m_model->showsBuiltIn());
    }
    const bool readOnly = m_model->session()->isReadOnly();
    m_new->setEnabled(!readOnly);
    m_new->setToolTip(readOnly ? QStringLiteral("This connection is read-only")
                               : QStringLiteral("Create a user or group"));
    m_listProgress->setVisible(m_model->isLoading() && m_model->roles().isEmpty());
    fillList();
    showDetail();
    m_notice->sync();
    placeNotice();
    present();
}

void RolesView::fillList() {
    const QList<RolesModel::Section> sections = m_model->sections();
    if (sections == m_listed && m_listedSelection == m_model->selectedRoleID()) {
        return;
    }
    if (sections == m_listed) {
        // Only the selection moved: the rows stay, the current one follows.
        m_filling = true;
        m_listedSelection = m_model->selectedRoleID();
        QTreeWidgetItem* current = nullptr;
        for (int s = 0; s < m_list->topLevelItemCount() && !current; ++s) {
            QTreeWidgetItem* header = m_list->topLevelItem(s);
            for (int r = 0; r < header->childCount() && !current; ++r) {
                const QVariant oid = header->child(r)->data(0, kOIDRole);
                if (m_listedSelection && oid.toUInt() == *m_listedSelection) {
                    current = header->child(r);
                }
            }
        }
        if (current) {
            m_list->setCurrentItem(current);
        } else {
            m_list->setCurrentItem(nullptr);
        }
        m_filling = false;
        return;
    }
    m_filling = true;
    m_listed = sections;
    m_listedSelection = m_model->selectedRoleID();
    m_list->clear();
    for (const RolesModel::Section& section : sections) {
        auto* header = new QTreeWidgetItem(m_list, {section.title});
        header->setFlags(Qt::ItemIsEnabled);
        QFont font = m_list->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::DemiBold);
        header->setFont(0, font);
        header->setForeground(0, RolesStyle::secondary(*this));
        for (const DatabaseRole& role : section.roles) {
            auto* item = new QTreeWidgetItem(header);
            item->setData(0, kOIDRole, role.oid);
            item->setSizeHint(0, QSize(0, 26));
            m_list->setItemWidget(item, 0, new RoleRow(role, m_list));
            if (m_model->selectedRoleID() == role.oid) {
                m_list->setCurrentItem(item);
            }
        }
        header->setExpanded(true);
    }
    m_filling = false;
}

void RolesView::showDetail() {
    const std::optional<DatabaseRole> selected = m_model->selectedRole();
    QString key;
    if (m_model->error() && m_model->roles().isEmpty()) {
        key = QStringLiteral("error:") + m_model->error()->message +
              (m_model->session()->isReconnecting() ? QStringLiteral(":r") : QString());
    } else if (selected) {
        key = QStringLiteral("role:") + QString::number(selected->oid);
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
        m_detail->hide();
        m_detail->deleteLater();
    }
    QWidget* area = m_detailHolder->parentWidget();
    if (key.startsWith(QStringLiteral("error:"))) {
        const DatabaseEngine engine = m_model->session()->profile().engine();
        m_detail = new ErrorStateView(
            *m_model->error(), m_model->session()->isReconnecting(), QStringLiteral("Try Again"),
            [this] { reload(); }, engine, nullptr, area);
    } else if (selected) {
        m_detail = new RoleDetail(*m_model, *selected, area);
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
        m_detail = new EmptyStateView(
            QStringLiteral("No role selected"), QStringLiteral("person.2"),
            QStringLiteral(
                "Pick a user or group to see its attributes, memberships and privileges."),
            RolesStyle::secondary(*this), true, nullptr, area);
    }
    m_detailHolder->addWidget(m_detail);
    m_detail->show();
}

void RolesView::present() {
    if (m_model->editing() && !m_editor) {
        m_editor = new RoleEditorSheet(*m_model, *m_model->editing(), this);
        m_editor->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_editor, &QDialog::finished, this, [this] {
            m_editor = nullptr; // it goes later; a new request gets a new sheet now
            m_model->setEditing(std::nullopt);
        });
        m_editor->open();
    }
    if (m_model->isGranting() && !m_grantSheet) {
        const std::optional<DatabaseRole> role = m_model->selectedRole();
        if (!role) {
            // No role, no form: the request is cleared rather than left up empty.
            m_model->setGranting(false);
        } else {
            m_grantSheet = new GrantSheet(*m_model, *role, m_model->session()->catalog(), this);
            m_grantSheet->setAttribute(Qt::WA_DeleteOnClose);
            connect(m_grantSheet, &QDialog::finished, this,
                    [this] { m_model->setGranting(false); });
            m_grantSheet->open();
        }
    }
    if (m_model->dropping() && !m_dropSheet) {
        m_dropSheet = new DropRoleSheet(*m_model, *m_model->dropping(), this);
        m_dropSheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_dropSheet, &QDialog::finished, this,
                [this] { m_model->setDropping(std::nullopt); });
        m_dropSheet->open();
    }
    if (m_model->pendingConfirmation() && !m_confirmation) {
        const PendingRoleChange change = *m_model->pendingConfirmation();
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
            m_model->setPendingConfirmation(std::nullopt);
            if (confirmed && change.perform) {
                change.perform();
            }
        });
        m_confirmation->open();
    }
}

} // namespace velto
