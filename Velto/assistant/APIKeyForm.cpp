#include "Velto/assistant/APIKeyForm.h"

#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/ClaudeAPIError.h"
#include "VeltoCore/connections/SecretStoreError.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

const QString kExplanation = QStringLiteral(
    "Ask Claude uses your own Anthropic API key, kept in your keyring. It sends the shape of "
    "your tables (names, types, keys and indexes) and the SQL you ask about, never their rows; "
    "error details that quote rows are left out. You can preview each request before it goes.");

// The key console's page; opened only when the user follows the link.
const QString kConsole = QStringLiteral("https://console.anthropic.com/settings/keys");

bool blankOfSpacesAndTabs(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

} // namespace

struct APIKeyFormSave {
    static QCoro::Task<void> run(QPointer<APIKeyForm> form, AssistantSettings* settings,
                                 QString key) {
        std::optional<QString> failure;
        QString name;
        try {
            name = co_await settings->saveKey(key);
        } catch (const ClaudeAPIError& error) {
            failure = error.errorDescription();
        } catch (const SecretStoreError& error) {
            failure = error.errorDescription();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!form) {
            co_return;
        }
        if (failure) {
            form->failSave(*failure);
        } else {
            form->finishSave(name);
        }
    }
};

APIKeyForm::APIKeyForm(AssistantSettings& settings, bool compact, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_compact(compact) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (compact) {
        QWidget* heading =
            symbolRow(QStringLiteral("key.fill"), palette().color(QPalette::WindowText),
                      QStringLiteral("Connect Claude"), this);
        symbolRowText(heading)->setFont(Typography::scaled(*this, 1.0, QFont::Bold));
        column->addWidget(heading);
    }
    auto* explanation = new QLabel(kExplanation, this);
    explanation->setWordWrap(true);
    explanation->setFont(Typography::scaled(*this, compact ? 0.95 : 1.0));
    Palette::tint(*explanation, Palette::secondary(*this));
    column->addWidget(explanation);

    m_saved = new QWidget(this);
    auto* savedRow = new QHBoxLayout(m_saved);
    savedRow->setContentsMargins(0, 0, 0, 0);
    auto* seal = new QLabel(m_saved);
    showSymbol(*seal, QStringLiteral("checkmark.seal.fill"), readableTint(QColor(0x2E, 0x9E, 0x4F)),
               14);
    savedRow->addWidget(seal);
    m_savedText = new QLabel(m_saved);
    Palette::tint(*m_savedText, QColor(0x2E, 0x9E, 0x4F));
    savedRow->addWidget(m_savedText);
    savedRow->addStretch(1);
    m_remove = new QPushButton(QStringLiteral("Remove Key"), m_saved);
    m_remove->setAutoDefault(false);
    connect(m_remove, &QPushButton::clicked, this, &APIKeyForm::removeKey);
    savedRow->addWidget(m_remove);
    column->addWidget(m_saved);

    m_entry = new QWidget(this);
    auto* entryRow = new QHBoxLayout(m_entry);
    entryRow->setContentsMargins(0, 0, 0, 0);
    m_key = new QLineEdit(m_entry);
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setAccessibleName(QStringLiteral("API key"));
    m_key->setPlaceholderText(QStringLiteral("sk-ant-…"));
    entryRow->addWidget(m_key, 1);
    m_save = new QPushButton(QStringLiteral("Save"), m_entry);
    m_save->setAutoDefault(false);
    entryRow->addWidget(m_save);
    column->addWidget(m_entry);
    auto* link = new QLabel(
        QStringLiteral("<a href=\"%1\">Create a key in the Claude Console</a>").arg(kConsole),
        this);
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    link->setFont(Typography::callout(*this));
    m_link = link;
    column->addWidget(link);

    m_messageRow = new QWidget(this);
    auto* messageRow = new QHBoxLayout(m_messageRow);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->setSpacing(6);
    m_messageIcon = new QLabel(m_messageRow);
    messageRow->addWidget(m_messageIcon, 0, Qt::AlignTop);
    m_messageText = new QLabel(m_messageRow);
    m_messageText->setWordWrap(true);
    m_messageText->setFont(Typography::callout(*this));
    messageRow->addWidget(m_messageText, 1);
    column->addWidget(m_messageRow);

    connect(m_save, &QPushButton::clicked, this, &APIKeyForm::save);
    answerOnReturn(*m_key, [this] { save(); });
    connect(m_key, &QLineEdit::textChanged, this, &APIKeyForm::refresh);
    connect(&m_settings, &AssistantSettings::hasKeyChanged, this, &APIKeyForm::refresh);
    refresh();
}

void APIKeyForm::refresh() {
    const bool savedRow = !m_compact && m_settings.hasKey();
    m_saved->setVisible(savedRow);
    m_entry->setVisible(!savedRow);
    m_link->setVisible(!savedRow);
    if (savedRow) {
        m_savedText->setText(m_settings.maskedKey().value_or(QStringLiteral("Key saved")));
    }
    m_save->setText(m_saving ? QStringLiteral("Checking…") : QStringLiteral("Save"));
    m_save->setEnabled(!m_saving && !blankOfSpacesAndTabs(m_key->text()));
    m_messageRow->setVisible(m_message.has_value());
    if (m_message) {
        const QColor colour =
            m_message->isError ? QColor(0xD7, 0x2C, 0x2C) : QColor(0x2E, 0x9E, 0x4F);
        showSymbol(*m_messageIcon,
                   m_message->isError ? QStringLiteral("exclamationmark.triangle.fill")
                                      : QStringLiteral("checkmark.circle.fill"),
                   readableTint(colour), 14);
        m_messageText->setText(m_message->text);
        Palette::tint(*m_messageText, colour);
    }
}

void APIKeyForm::save() {
    // Return comes here too, and keeps to the button's rule.
    if (m_saving || blankOfSpacesAndTabs(m_key->text())) {
        return;
    }
    m_saving = true;
    refresh();
    QCoro::connect(APIKeyFormSave::run(QPointer<APIKeyForm>(this), &m_settings, m_key->text()),
                   this, [] {});
}

void APIKeyForm::finishSave(const QString& name) {
    m_key->clear();
    m_message = Message{QStringLiteral("Key saved. ") + name + QStringLiteral(" is ready."), false};
    m_saving = false;
    refresh();
    emit saved();
}

void APIKeyForm::failSave(const QString& message) {
    m_message = Message{message, true};
    m_saving = false;
    refresh();
}

void APIKeyForm::clear() {
    m_key->clear();
    m_message.reset();
    refresh();
}

void APIKeyForm::removeKey() {
    m_message.reset();
    // Off the window's thread; the form follows hasKeyChanged once the keyring answered.
    QCoro::connect(
        [](AssistantSettings* settings) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> removing = settings->removeKey();
                co_await std::move(removing);
            } catch (const std::exception&) {
                // The key stays; nothing to say about it.
            }
        }(&m_settings),
        this, [this] { refresh(); });
    refresh();
}

} // namespace velto
