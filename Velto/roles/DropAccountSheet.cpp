#include "Velto/roles/DropAccountSheet.h"

#include "Velto/roles/RoleSQLPreview.h"
#include "Velto/roles/RolesStyle.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

DropAccountSheet::DropAccountSheet(MySQLAccountsModel& model, MySQLAccount account, QWidget* parent)
    : QDialog(parent), m_model(model), m_account(std::move(account)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    build();
    update();
}

bool DropAccountSheet::asksForName() const {
    return m_model.session()->profile().environment.isProduction();
}

QString DropAccountSheet::statement() const {
    return MySQLAccountSQL::drop(m_account, m_model.noBackslashEscapes());
}

bool DropAccountSheet::canDrop() const {
    if (m_isRunning) {
        return false;
    }
    // Canonically equal forms count as the same name; case and spaces do not.
    return !asksForName() || m_typedName.normalized(QString::NormalizationForm_C) ==
                                 m_account.user.normalized(QString::NormalizationForm_C);
}

void DropAccountSheet::setTypedName(const QString& text) {
    if (m_nameField) {
        m_nameField->setText(text);
    }
}

void DropAccountSheet::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title =
        new QLabel(QString::fromUtf8("Drop “") + m_account.id() + QString::fromUtf8("”?"), this);
    title->setFont(RolesStyle::title3(*this));
    setWindowTitle(title->text());
    column->addWidget(title);
    m_explanation = new QLabel(
        m_account.isRole
            ? QStringLiteral("Accounts that have it lose the privileges it gives them.")
            : QString::fromUtf8("It can’t sign in again, and its sessions keep running until "
                                "they end. Views and routines it defines stop working."),
        this);
    m_explanation->setWordWrap(true);
    RolesStyle::tint(*m_explanation, RolesStyle::secondary(*this));
    column->addWidget(m_explanation);
    m_preview = new RoleSQLPreview(this, SQLDialect::mysql);
    column->addWidget(m_preview);
    if (asksForName()) {
        const ConnectionEnvironment environment = m_model.session()->profile().environment;
        m_ask = new QLabel(QStringLiteral("This is a ") + environment.title().toLower() +
                               QString::fromUtf8(" server. Type “") + m_account.user +
                               QString::fromUtf8("” to confirm."),
                           this);
        m_ask->setWordWrap(true);
        m_ask->setFont(RolesStyle::callout(*this));
        column->addWidget(m_ask);
        m_nameField = new QLineEdit(this);
        m_nameField->setAccessibleName(QStringLiteral("Name"));
        m_nameField->setFont(RolesStyle::monospaced(font()));
        column->addWidget(m_nameField);
        connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_typedName = text;
            update();
        });
    }
    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RolesStyle::tint(*m_errorLabel, RolesStyle::red());
    column->addWidget(m_errorLabel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(60);
    m_progress->setTextVisible(false);
    buttons->addWidget(m_progress);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_drop = new QPushButton(QStringLiteral("Drop"), this);
    m_drop->setDefault(true);
    RolesStyle::tint(*m_drop, RolesStyle::red());
    connect(m_drop, &QPushButton::clicked, this, [this] { drop(); });
    buttons->addWidget(m_drop);
    column->addLayout(buttons);
}

void DropAccountSheet::update() {
    m_preview->setSQL(statement() + u';');
    m_errorLabel->setText(m_error ? m_error->message : QString());
    m_errorLabel->setVisible(m_error.has_value());
    m_progress->setVisible(m_isRunning);
    m_drop->setEnabled(canDrop());
    adjustSize();
}

QCoro::Task<void> DropAccountSheet::drop() {
    if (!canDrop()) {
        co_return;
    }
    QPointer<DropAccountSheet> self(this);
    QPointer<MySQLAccountsModel> model(&m_model);
    const QString sql = statement();
    const QStringList list(1, sql);
    m_isRunning = true;
    update();
    const std::optional<PGError> result =
        co_await m_model.apply(list, QStringLiteral("Dropped ") + m_account.id() + u'.');
    if (!result && model) {
        model->setSelectedID(std::nullopt);
    }
    if (!self) {
        co_return;
    }
    m_error = result;
    m_isRunning = false;
    if (!result) {
        accept();
        co_return;
    }
    update();
}

} // namespace velto
