#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

namespace velto {

/// One question from ssh (a password, a passphrase, a host key to approve, a notice).
/// Equality and hashing take id, kind, prompt and host: two questions with equal texts
/// but different ids differ.
class SSHQuestion {
public:
    enum class Kind {
        secret,       ///< a password or passphrase is to be typed
        confirmation, ///< a question to approve, such as a new host key
        notice,       ///< a message with nothing to answer
    };

    /// A new question with a freshly drawn id.
    SSHQuestion(Kind kind, QString prompt, QString host);

    Kind kind;
    QString prompt; ///< ssh's prompt verbatim; may hold several lines
    QString host;   ///< the host named at registration, never taken from the prompt

    /// The question's identity; fixed when the question is made.
    const QUuid& id() const { return m_id; }
    /// True when the prompt contains "passphrase" in any letter case.
    bool isPassphrase() const;
    /// The prompt trimmed of white space and line ends, then one trailing ":" removed.
    QString displayPrompt() const;

    bool operator==(const SSHQuestion&) const = default;

private:
    QUuid m_id;
};

size_t qHash(const SSHQuestion& question, size_t seed = 0);

} // namespace velto
