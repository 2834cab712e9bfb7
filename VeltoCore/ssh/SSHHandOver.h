#pragma once

// Secrets the user gave ssh moments ago for a tunnel (a connection test), handed to the next
// start of that same tunnel, so that ssh's same questions are answered without asking
// again. Each secret answers once.
//
// Hazards: it holds passwords and passphrases in memory. Nothing logs or writes it; whoever
// holds one drops it once the start it was meant for is over.

#include "VeltoCore/ssh/SSHTunnelConfig.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace velto {

struct SSHHandOver {
    /// The tunnel the secrets were given for; another tunnel gets none of them.
    SSHTunnelConfig tunnel;
    /// ssh's prompt and the secret given to it, in the order ssh asked.
    QList<std::pair<QString, QString>> secrets;

    /// The first secret given for `prompt`, taken out; none when none is left for it.
    std::optional<QString> take(const QString& prompt) {
        for (qsizetype i = 0; i < secrets.size(); ++i) {
            if (secrets[i].first == prompt) {
                QString secret = std::move(secrets[i].second);
                secrets.removeAt(i);
                return secret;
            }
        }
        return std::nullopt;
    }
};

} // namespace velto
