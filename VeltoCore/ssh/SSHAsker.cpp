/*
 * Turns each ssh question into a future that is either finished on return or held in
 * m_continuation. The slot and m_question are set together by ask() and emptied together by
 * answer(), cancel() or a dismissal.
 */
#include "VeltoCore/ssh/SSHAsker.h"

namespace velto {

namespace {

QFuture<SSHAsker::Answer> ready(SSHAsker::Answer answer) {
    QPromise<SSHAsker::Answer> promise;
    promise.start();
    promise.addResult(std::move(answer));
    promise.finish();
    return promise.future();
}

} // namespace

QFuture<SSHAsker::Answer> SSHAsker::ask(const SSHQuestion& question) {
    if (question.kind == SSHQuestion::Kind::notice) {
        return ready(QString());
    }
    // The flag is set only once a secret was found, so a repeated prompt, as after a wrong
    // password, goes to the user.
    if (question.kind == SSHQuestion::Kind::secret && !m_triedSaved && m_saved) {
        if (std::optional<QString> stored = m_saved()) {
            m_triedSaved = true;
            return ready(std::move(stored));
        }
    }
    complete(std::nullopt); // an older question is refused
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    m_continuation = promise;
    setQuestion(question);
    return promise->future();
}

void SSHAsker::answer(std::optional<QString> text, bool remember) {
    if (text && remember && m_remembered != text) {
        m_remembered = text;
        emit rememberedChanged();
    }
    // Cleared before completing: a continuation that asks again at once would otherwise lose its
    // new question here.
    setQuestion(std::nullopt);
    complete(std::move(text));
}

void SSHAsker::cancel() {
    m_triedSaved = false;
    setQuestion(std::nullopt);
    complete(std::nullopt);
}

void SSHAsker::setQuestionBinding(std::optional<SSHQuestion> value) {
    // Closing the sheet after answer() ends here, since the question is already gone.
    if (value || !m_question) {
        return;
    }
    setQuestion(std::nullopt);
    complete(std::nullopt);
}

void SSHAsker::setQuestion(std::optional<SSHQuestion> question) {
    if (m_question == question) {
        return;
    }
    m_question = std::move(question);
    emit questionChanged();
}

void SSHAsker::complete(Answer answer) {
    // Emptied before finishing, so a continuation may store a new promise.
    std::shared_ptr<QPromise<Answer>> waiting = std::move(m_continuation);
    m_continuation.reset();
    if (waiting) {
        waiting->addResult(std::move(answer));
        waiting->finish();
    }
}

} // namespace velto
