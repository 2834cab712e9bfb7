/*
 * Shows one question from ssh and reports the user's reply to its owner. The static helpers choose
 * title, icon and spoken name by the question's kind, and the constructor builds a field only for
 * a secret. A reply leaves by one of two ways: the buttons and Return call the answer callback,
 * while Escape or closing the window emits dismissed. m_answered ties the two together, so that
 * closing the sheet after a reply doesn't report a second one.
 */
#include "Velto/workspace/SSHQuestionSheet.h"

#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace velto {

QString SSHQuestionSheet::titleFor(const SSHQuestion& q) {
    switch (q.kind) {
    case SSHQuestion::Kind::secret:
        return q.isPassphrase() ? QStringLiteral("Unlock your SSH key")
                                : QStringLiteral("SSH password for ") + q.host;
    case SSHQuestion::Kind::confirmation:
        return QStringLiteral("SSH needs your confirmation");
    case SSHQuestion::Kind::notice:
        return QStringLiteral("SSH");
    }
    // Reached only by a value outside the cases above; without it the function could end with no
    // return value.
    return QStringLiteral("SSH");
}

// Branches the same way as titleFor() and iconName(), so a new kind needs a case in all three to
// keep picture, title and spoken name in agreement.
QString SSHQuestionSheet::iconFor(const SSHQuestion& q) {
    switch (q.kind) {
    case SSHQuestion::Kind::secret:
        return q.isPassphrase() ? QStringLiteral("key.fill") : QStringLiteral("lock.fill");
    case SSHQuestion::Kind::confirmation:
        return QStringLiteral("questionmark.circle");
    case SSHQuestion::Kind::notice:
        return QStringLiteral("info.circle");
    }
    return QStringLiteral("info.circle");
}

QString SSHQuestionSheet::iconName(const SSHQuestion& q) {
    // What the picture stands for; its symbol's name ("key.fill") means nothing to a reader.
    switch (q.kind) {
    case SSHQuestion::Kind::secret:
        return q.isPassphrase() ? QStringLiteral("Passphrase") : QStringLiteral("Password");
    case SSHQuestion::Kind::confirmation:
        return QStringLiteral("Question");
    case SSHQuestion::Kind::notice:
        return QStringLiteral("Notice");
    }
    return QStringLiteral("Notice");
}

// The callback is moved into m_answer, so the handlers below have to call the member and not the
// parameter. Widgets are made without a parent; they become the sheet's children when their layout
// joins the column.
SSHQuestionSheet::SSHQuestionSheet(const SSHQuestion& question, bool canRemember, Answer answer,
                                   QWidget* parent)
    : QDialog(parent), m_question(question), m_canRemember(canRemember),
      m_answer(std::move(answer)) {
    setObjectName(QStringLiteral("sshQuestionSheet"));
    // Over its window but not blocking it: while ssh waits for an answer, the window's close,
    // a tab's × and Stop must still end what asked.
    setWindowModality(Qt::NonModal);
    setWindowTitle(titleFor(question));
    setFixedWidth(440);
    const bool secret = question.kind == SSHQuestion::Kind::secret;
    const bool passphrase = question.isPassphrase();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel;
    showSymbol(
        *icon, iconFor(question),
        [](const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }, 26);
    icon->setFixedWidth(34);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon->setAccessibleName(iconName(question));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(titleFor(question));
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    texts->addWidget(m_title);
    auto* prompt = new QLabel(question.displayPrompt());
    // The prompt comes from ssh and is shown letter for letter; Qt's automatic format could take
    // parts of it for markup.
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    prompt->setFont(Typography::monospaced(*prompt));
    prompt->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(prompt);
    header->addLayout(texts, 1);
    column->addLayout(header);

    // For the other kinds m_field stays null, and m_remember is null as well when canRemember is
    // false. Later code has to test for this before using them.
    if (secret) {
        m_field = new QLineEdit;
        m_field->setEchoMode(QLineEdit::Password);
        m_field->setPlaceholderText(passphrase ? QStringLiteral("Passphrase")
                                               : QStringLiteral("Password"));
        m_field->setAccessibleName(m_field->placeholderText());
        answerOnReturn(*m_field, [this] { submit(); });
        column->addWidget(m_field);
        if (canRemember) {
            m_remember =
                new QCheckBox(passphrase ? QStringLiteral("Save the passphrase in the keyring")
                                         : QStringLiteral("Save in keyring"));
            m_remember->setChecked(true);
            m_remember->setToolTip(QStringLiteral("Saved once the tunnel opens with it"));
            column->addWidget(m_remember);
        }
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    // Buttons in a dialog take over Return when they have focus; turning this off leaves the key
    // with the default button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Set before the callback runs, because the owner may close the sheet from inside it, and
        // reject() would then emit dismissed for a question already answered. nullopt means no
        // answer, unlike an empty text.
        m_answered = true;
        m_answer(std::nullopt, false);
    });
    buttons->addWidget(cancel);
    m_default = new QPushButton(question.kind == SSHQuestion::Kind::confirmation
                                    ? QStringLiteral("Continue")
                                    : QStringLiteral("Connect"));
    m_default->setDefault(true);
    connect(m_default, &QPushButton::clicked, this, &SSHQuestionSheet::submit);
    if (m_field) {
        // textChanged fires only on a change, so the state for the empty field is set here. The
        // button is also the connection's context, which ends the link when the button is
        // destroyed.
        m_default->setEnabled(false);
        connect(m_field, &QLineEdit::textChanged, m_default,
                [button = m_default](const QString& t) { button->setEnabled(!t.isEmpty()); });
        m_field->setFocus();
    }
    buttons->addWidget(m_default);
    column->addLayout(buttons);
}

// Hands over "yes" with false for a confirmation, the typed text and the state of the box for a
// secret, and an empty text with false for a notice. The sheet stays open afterwards, as closing
// it is up to the owner.
void SSHQuestionSheet::submit() {
    const bool secret = m_question.kind == SSHQuestion::Kind::secret;
    // The disabled button stops only clicks; Return in the field and direct calls get here as
    // well. The kind is tested first because m_field exists only for a secret.
    if (secret && m_field->text().isEmpty()) {
        return;
    }
    QString text;
    if (m_question.kind == SSHQuestion::Kind::confirmation) {
        text = QStringLiteral("yes");
    } else if (secret) {
        text = m_field->text();
    }
    const bool remember = secret && m_canRemember && m_remember && m_remember->isChecked();
    m_answered = true;
    m_answer(text, remember);
}

// Calls the base class directly to pass by the override that emits dismissed; the flag keeps a
// later reject() silent too.
void SSHQuestionSheet::dismissQuietly() {
    m_answered = true;
    QDialog::reject();
}

void SSHQuestionSheet::reject() {
    // Escape is the Cancel button's key: it answers "no answer", as Cancel does.
    if (!m_answered) {
        // The flag goes up before the signal, so a receiver that calls reject() in turn can't
        // cause a second one. The answer callback isn't called on this path; dismissed alone tells
        // the owner.
        m_answered = true;
        emit dismissed();
    }
    QDialog::reject();
}

} // namespace velto
