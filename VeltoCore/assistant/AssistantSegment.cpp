#include "VeltoCore/assistant/AssistantSegment.h"

#include "ClientCore/TextTrimming.h"

#include <QSet>

#include <utility>

namespace velto {

namespace {

// Lines are joined back by line feeds, so a run of pending lines is exactly the slice of
// the text from its first line to the end of its last one.
template <typename State>
QString pendingText(QStringView text, const State& state) {
    return state.pendingBegin >= 0
               ? text.sliced(state.pendingBegin, state.pendingEnd - state.pendingBegin).toString()
               : QString();
}

template <typename State>
void addProse(QStringView text, State& state, QList<AssistantSegment>& segments) {
    if (state.pendingBegin >= 0) {
        const QStringView run =
            text.sliced(state.pendingBegin, state.pendingEnd - state.pendingBegin).trimmed();
        if (!run.isEmpty()) {
            segments.push_back(AssistantSegment{AssistantSegment::Prose{run.toString()}});
        }
    }
    state.pendingBegin = -1;
}

} // namespace

namespace {

// Where a fence's backticks start in the line (only spaces may come before them), or -1.
qsizetype fenceIndent(QStringView line) {
    qsizetype indent = 0;
    while (indent < line.size() && line[indent] == u' ') {
        ++indent;
    }
    return line.sliced(indent).startsWith(u"```") ? indent : -1;
}

} // namespace

void AssistantSegmentParser::takeLine(QStringView text, qsizetype begin, qsizetype end,
                                      State& state, QList<AssistantSegment>& segments) {
    const QStringView line = text.sliced(begin, end - begin);
    const qsizetype indent = fenceIndent(line);
    if (indent < 0) {
        if (state.pendingBegin < 0) {
            state.pendingBegin = begin;
        }
        state.pendingEnd = end;
        return;
    }
    if (!state.inBlock) {
        addProse(text, state, segments);
        state.inBlock = true;
        state.language = trimmingEnds(line.sliced(indent + 3), isSpaceOrTab).toString().toLower();
    } else {
        segments.push_back(AssistantSegment{
            AssistantSegment::Code{state.language, pendingText(text, state), true}});
        state.pendingBegin = -1;
        state.inBlock = false;
    }
}

void AssistantSegmentParser::finish(QStringView text, const State& state,
                                    QList<AssistantSegment>& segments) {
    if (state.inBlock) {
        segments.push_back(AssistantSegment{
            AssistantSegment::Code{state.language, pendingText(text, state), false}});
    } else {
        State copy = state;
        addProse(text, copy, segments);
    }
}

void AssistantSegmentParser::append(QStringView piece) {
    const qsizetype from = m_text.size();
    m_text += piece;
    for (qsizetype at = m_text.indexOf(u'\n', from); at >= 0; at = m_text.indexOf(u'\n', at + 1)) {
        takeLine(m_text, m_lineBegin, at, m_state, m_done);
        m_lineBegin = at + 1;
    }
    refreshOpen();
}

// The open segment only ever grows at its end while its first line stays put, so its text
// is extended by the new characters instead of being cut from the answer again at every
// piece (that copy was most of the cost of streaming a long block).
void AssistantSegmentParser::refreshOpen() {
    const QStringView text = m_text;
    if (fenceIndent(text.sliced(m_lineBegin)) >= 0) {
        // A fence still arriving: rare and short, so cut it whole.
        keepSpareText();
        State state = m_state;
        takeLine(text, m_lineBegin, text.size(), state, m_open);
        finish(text, state, m_open);
        m_openBegin = -1;
        return;
    }
    const qsizetype begin = m_state.pendingBegin >= 0 ? m_state.pendingBegin : m_lineBegin;
    if (begin != m_openBegin || m_state.inBlock != m_openInBlock) {
        keepSpareText();
        m_openBegin = begin;
        m_openInBlock = m_state.inBlock;
        m_openEnd = begin;
        if (m_state.inBlock) {
            m_open.push_back(AssistantSegment{
                AssistantSegment::Code{m_state.language, std::exchange(m_spare, {}), false}});
        }
    }
    if (m_state.inBlock) {
        std::get<AssistantSegment::Code>(m_open.first().value).text += text.sliced(m_openEnd);
        m_openEnd = text.size();
        return;
    }
    // Prose is trimmed: its start is fixed by the first non-space, its end moves on with
    // the last one, and the spaces in between are taken once a later character follows.
    const QStringView run = text.sliced(begin).trimmed();
    if (run.isEmpty()) {
        return;
    }
    const qsizetype runBegin = run.data() - text.data();
    const qsizetype runEnd = runBegin + run.size();
    if (m_open.isEmpty()) {
        m_spare += run;
        m_open.push_back(AssistantSegment{AssistantSegment::Prose{std::exchange(m_spare, {})}});
    } else {
        std::get<AssistantSegment::Prose>(m_open.first().value).text +=
            text.sliced(m_openEnd, runEnd - m_openEnd);
    }
    m_openEnd = runEnd;
}

// Every open segment would otherwise grow its text from nothing again; the buffer of the
// last one is emptied and kept for the next, so it is reallocated only to outgrow the
// longest segment so far.
void AssistantSegmentParser::keepSpareText() {
    if (!m_open.isEmpty()) {
        auto& last = m_open.last().value;
        QString& text = std::holds_alternative<AssistantSegment::Prose>(last)
                            ? std::get<AssistantSegment::Prose>(last).text
                            : std::get<AssistantSegment::Code>(last).text;
        if (text.capacity() > m_spare.capacity()) {
            m_spare = std::move(text);
        }
        m_open.clear();
    }
    m_spare.truncate(0);
}

QList<AssistantSegment> AssistantSegmentParser::segments() const {
    return m_done + m_open;
}

QList<AssistantSegment> AssistantSegment::parse(QStringView text) {
    AssistantSegmentParser parser;
    parser.append(text);
    return parser.segments();
}

bool AssistantSegment::isRunnable() const {
    const auto* code = std::get_if<Code>(&value);
    if (!code) {
        return false;
    }
    static const QSet<QString> runnable = {QStringLiteral("sql"),
                                           QStringLiteral("postgresql"),
                                           QStringLiteral("postgres"),
                                           QStringLiteral("pgsql"),
                                           QStringLiteral("psql"),
                                           QStringLiteral("js"),
                                           QStringLiteral("javascript"),
                                           QStringLiteral("mongodb"),
                                           QStringLiteral("mongosh"),
                                           QStringLiteral("redis"),
                                           QString()};
    return runnable.contains(code->language);
}

} // namespace velto
