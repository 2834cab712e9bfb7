#pragma once

// One finished content block of an answer, kept by the exchange exactly as it came so that
// a later turn can send it back unchanged.

#include <QHashFunctions>
#include <QString>

#include <cstddef>

namespace velto {

struct ClaudeContentBlock {
    enum class Kind { text, thinking, redactedThinking };

    Kind kind = Kind::text;
    /// The answer text, the thinking text, or a redacted block's opaque data.
    QString text;
    /// A thinking block's signature; empty for the other kinds.
    QString signature;

    static ClaudeContentBlock makeText(QString text) { return {Kind::text, std::move(text), {}}; }
    static ClaudeContentBlock makeThinking(QString thinking, QString signature) {
        return {Kind::thinking, std::move(thinking), std::move(signature)};
    }
    static ClaudeContentBlock makeRedactedThinking(QString data) {
        return {Kind::redactedThinking, std::move(data), {}};
    }

    bool isThinking() const { return kind != Kind::text; }
    bool operator==(const ClaudeContentBlock&) const = default;
};

inline size_t qHash(const ClaudeContentBlock& block, size_t seed = 0) {
    return qHashMulti(seed, int(block.kind), block.text, block.signature);
}

} // namespace velto
