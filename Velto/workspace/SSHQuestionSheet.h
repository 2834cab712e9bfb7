#pragma once

// The sheet that brings one question of ssh to the user: an icon and title by kind, the
// prompt verbatim, a masked field for a secret, "Save … in keyring" when the owner can keep
// secrets, Cancel and Connect/Continue. It never closes itself: the owner closes it when
// its question goes away. A QDialog over its window, shown with show(): not modal, so that
// the window's close, a tab's × and Stop still reach what asked while ssh waits.

#include "VeltoCore/ssh/SSHQuestion.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

class SSHQuestionSheet : public QDialog {
    Q_OBJECT
public:
    using Answer = std::function<void(std::optional<QString> text, bool remember)>;

    SSHQuestionSheet(const SSHQuestion& question, bool canRemember, Answer answer,
                     QWidget* parent = nullptr);

    const SSHQuestion& question() const { return m_question; }
    /// Answers: "yes" for a confirmation, else the typed text (nothing for an empty secret).
    void submit();
    /// Closes the sheet without calling answer (the owner's question went away).
    void dismissQuietly();
    /// Escape or a dismissal by the window: emits dismissed once, then closes.
    void reject() override;

    static QString titleFor(const SSHQuestion& question);
    static QString iconFor(const SSHQuestion& question);
    /// What a reader hears for that symbol: "Password", "Passphrase", "Question", "Notice".
    static QString iconName(const SSHQuestion& question);

    QLabel* titleLabel() const { return m_title; }
    QLineEdit* field() const { return m_field; }
    QCheckBox* rememberBox() const { return m_remember; }
    QPushButton* defaultButton() const { return m_default; }

signals:
    /// The sheet went away by other means than its buttons (Escape, the window closing).
    void dismissed();

private:
    SSHQuestion m_question;
    bool m_canRemember;
    Answer m_answer;
    bool m_answered = false;
    QLabel* m_title = nullptr;
    QLineEdit* m_field = nullptr;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_default = nullptr;
};

} // namespace velto
