#include "VeltoCore/ssh/SSHQuestion.h"

namespace velto {

SSHQuestion::SSHQuestion(Kind kind, QString prompt, QString host)
    : kind(kind), prompt(std::move(prompt)), host(std::move(host)), m_id(QUuid::createUuid()) {}

bool SSHQuestion::isPassphrase() const {
    return prompt.contains(QLatin1String("passphrase"), Qt::CaseInsensitive);
}

QString SSHQuestion::displayPrompt() const {
    QString text = prompt.trimmed();
    // One colon only, and nothing trimmed after it: "Pass : " keeps its inner space.
    if (text.endsWith(QLatin1Char(':'))) {
        text.chop(1);
    }
    return text;
}

size_t qHash(const SSHQuestion& question, size_t seed) {
    return qHashMulti(seed, question.id(), static_cast<int>(question.kind), question.prompt,
                      question.host);
}

} // namespace velto
