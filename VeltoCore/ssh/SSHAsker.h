#pragma once

// Brings ssh's questions to the user for a connection test: a secret question is first
// answered once per sequence with the stored secret, when there is one; everything else
// is shown (question set) until answer(), cancel() or a dismissal. One question at a
// time: a newer ask refuses the older one. Main thread; every waiting ask completes
// exactly once. Writes no secret anywhere: `remembered` only reports what the user chose
// to keep.

#include "VeltoCore/ssh/SSHQuestion.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class SSHAsker : public QObject {
    Q_OBJECT
public:
    using Answer = std::optional<QString>;

    /// The question on screen; the sheet is shown while it is present.
    const std::optional<SSHQuestion>& question() const { return m_question; }
    /// The last secret the user chose to keep; never cleared by the asker.
    const std::optional<QString>& remembered() const { return m_remembered; }

    /// Gives the profile's stored secret for the next sequence (or none).
    void setSaved(std::function<std::optional<QString>()> saved) { m_saved = std::move(saved); }

    /// A notice: "" at once. A secret, before the stored secret was handed out in this
    /// sequence: the stored secret at once. Anything else waits for the user.
    QFuture<Answer> ask(const SSHQuestion& question);
    /// The user's answer (none: no answer); `remember` keeps a present text in remembered.
    void answer(std::optional<QString> text, bool remember);
    /// Starts a new sequence: the stored secret may be handed out again; a waiting ask is
    /// refused.
    void cancel();
    /// The sheet's binding: a present value is ignored; none dismisses the question shown.
    void setQuestionBinding(std::optional<SSHQuestion> value);

signals:
    void questionChanged();
    void rememberedChanged();

private:
    void setQuestion(std::optional<SSHQuestion> question);
    void complete(Answer answer);

    std::optional<SSHQuestion> m_question;
    std::optional<QString> m_remembered;
    std::shared_ptr<QPromise<Answer>> m_continuation;
    std::function<std::optional<QString>()> m_saved;
    bool m_triedSaved = false;
};

} // namespace velto
