#pragma once

// One piece of an answer as the panel shows it: prose, or a fenced code block.

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <variant>

namespace velto {

struct AssistantSegment {
    struct Prose {
        QString text; ///< trimmed, never empty from parse()
        bool operator==(const Prose&) const = default;
    };
    struct Code {
        QString language;        ///< the lower-cased tag after the opening fence, maybe empty
        QString text;            ///< the lines between the fences, unchanged
        bool isComplete = false; ///< the closing fence was seen
        bool operator==(const Code&) const = default;
    };

    std::variant<Prose, Code> value;

    /// Cuts an answer into segments; any prefix of an answer is fine (a block still open at
    /// the end is an incomplete code segment).
    static QList<AssistantSegment> parse(QStringView text);

    /// A code block the views can insert or run: an SQL, MongoDB or Redis tag, or none.
    bool isRunnable() const;

    bool operator==(const AssistantSegment&) const = default;
};

inline size_t qHash(const AssistantSegment& segment, size_t seed = 0) {
    if (const auto* prose = std::get_if<AssistantSegment::Prose>(&segment.value)) {
        return qHashMulti(seed, 0, prose->text);
    }
    const auto& code = std::get<AssistantSegment::Code>(segment.value);
    return qHashMulti(seed, 1, code.language, code.text, code.isComplete);
}

} // namespace velto
