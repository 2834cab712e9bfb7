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

/// The segments of an answer that arrives in pieces, without cutting the whole text again at
/// every piece: finished lines are cut once, and only the open line and the last open
/// segment are looked at again. segments() equals AssistantSegment::parse(text()), and is
/// finished() followed by open(); a view that redraws at every piece reads those two, as
/// copying every finished segment each time would cost the answer's length again.
class AssistantSegmentParser {
public:
    void append(QStringView piece);
    QList<AssistantSegment> segments() const;
    /// The segments no later piece can change.
    const QList<AssistantSegment>& finished() const { return m_done; }
    /// The segments after those: the open prose or code, at most one of each. Shared, not
    /// copied: its text grows in place, so a reader that keeps it past the next append()
    /// makes that append copy the open text once.
    QList<AssistantSegment> open() const { return m_open; }
    const QString& text() const { return m_text; }

private:
    struct State {
        bool inBlock = false;
        QString language;
        qsizetype pendingBegin = -1; ///< the first pending line, prose or code
        qsizetype pendingEnd = 0;
    };
    static void takeLine(QStringView text, qsizetype begin, qsizetype end, State& state,
                         QList<AssistantSegment>& segments);
    static void finish(QStringView text, const State& state, QList<AssistantSegment>& segments);
    void refreshOpen();
    void keepSpareText();

    QString m_text;
    QList<AssistantSegment> m_done;
    State m_state;
    qsizetype m_lineBegin = 0;
    QList<AssistantSegment> m_open;
    qsizetype m_openBegin = -1; ///< the first text position m_open stands for; -1: rebuild it
    bool m_openInBlock = false;
    qsizetype m_openEnd = 0; ///< the text up to here is in m_open's segment already
    QString m_spare;         ///< an emptied buffer the next open segment grows into
};

inline size_t qHash(const AssistantSegment& segment, size_t seed = 0) {
    if (const auto* prose = std::get_if<AssistantSegment::Prose>(&segment.value)) {
        return qHashMulti(seed, 0, prose->text);
    }
    const auto& code = std::get<AssistantSegment::Code>(segment.value);
    return qHashMulti(seed, 1, code.language, code.text, code.isComplete);
}

} // namespace velto
