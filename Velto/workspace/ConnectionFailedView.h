#pragma once

// The card a workspace window shows when its session failed: a badge, the title by failure
// class, the server's message (or "The server asked for a password."), a hint, a link to the
// help article about the error, a password form for a sign-in failure, and Copy Error,
// Edit Connection… and Connect / Try Again.
// It starts no work and keeps no session: every action is a function the window gives.

#include "ClientCore/PGError.h"
#include "VeltoCore/connections/ConnectionProfile.h"

#include <QFrame>

#include <QUrl>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QToolButton;

namespace velto {

class ConnectionFailedView : public QFrame {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> retry;
        std::function<void(const QString& password, bool keep)> signIn;
        /// Opens the connection editor; none hides "Edit Connection…".
        std::function<void()> editConnection;
        /// Opens a help article's address; none hands it to the desktop (the browser).
        std::function<void(const QUrl&)> openURL;
    };

    ConnectionFailedView(const ConnectionProfile& profile, const PGError& error,
                         bool canKeepPassword, Actions actions, QWidget* parent = nullptr);

    bool isSignInFailure() const { return m_signIn; }
    bool isPasswordMissing() const { return m_passwordMissing; }
    /// Signs in with the typed password (keep only when it may be kept and is ticked);
    /// nothing while the field is empty.
    void submitSignIn();
    /// Puts the error's description on the clipboard as plain text.
    void copyError();

    QLabel* badge() const { return m_badge; }
    /// The symbol the badge draws.
    const QString& badgeSymbol() const { return m_badgeSymbol; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    QPlainTextEdit* messageBox() const { return m_message; }
    QLabel* hintLabel() const { return m_hint; }
    QLineEdit* passwordField() const { return m_password; }
    QCheckBox* keepBox() const { return m_keep; }
    QPushButton* defaultButton() const { return m_default; }
    QPushButton* editButton() const { return m_edit; }
    /// "What this error means", or null: the password is missing, no article matches, or no
    /// website address is configured.
    QToolButton* articleLink() const { return m_article; }
    /// The address the link opens.
    const std::optional<QUrl>& articleURL() const { return m_articleURL; }
    /// Opens the article (what activating the link does); nothing without one.
    void openArticle();

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The badge, the message's fill and the link's book, in the appearance of the moment.
    void applyColours();

    PGError m_error;
    bool m_canKeep;
    Actions m_actions;
    bool m_signIn = false;
    bool m_passwordMissing = false;
    QLabel* m_badge = nullptr;
    QString m_badgeSymbol;
    QColor m_badgeTint;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_keep = nullptr;
    QPushButton* m_default = nullptr;
    QPushButton* m_edit = nullptr;
    QToolButton* m_article = nullptr;
    std::optional<QUrl> m_articleURL;
};

} // namespace velto
