#pragma once

// One finished earlier turn, kept so that the next request can replay it.

#include "VeltoCore/assistant/ClaudeContentBlock.h"

#include <QList>
#include <QString>

namespace velto {

struct AssistantExchange {
    QString userMessage;
    /// The answer's blocks in order, exactly as received.
    QList<ClaudeContentBlock> reply;

    bool operator==(const AssistantExchange&) const = default;
};

inline size_t qHash(const AssistantExchange& exchange, size_t seed = 0) {
    seed = qHashMulti(seed, exchange.userMessage, exchange.reply.size());
    for (const ClaudeContentBlock& block : exchange.reply) {
        seed = qHash(block, seed);
    }
    return seed;
}

} // namespace velto
