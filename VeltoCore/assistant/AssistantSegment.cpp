#include "VeltoCore/assistant/AssistantSegment.h"

#include <QSet>

namespace velto {

namespace {

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView trimmedSpacesAndTabs(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpaceOrTab(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

} // namespace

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

void AssistantSegmentParser::takeLine(QStringView text, qsizetype begin, qsizetype end,
                                      State& state, QList<AssistantSegment>& segments) {
    const QStringView line = text.sliced(begin, end - begin);
    qsizetype indent = 0;
    while (indent < line.size() && line[indent] == u' ') {
        ++indent;
    }
    if (!line.sliced(indent).startsWith(u"```")) {
        if (state.pendingBegin < 0) {
            state.pendingBegin = begin;
        }
        state.pendingEnd = end;
        return;
    }
    if (!state.inBlock) {
        addProse(text, state, segments);
        state.inBlock = true;
        state.language = trimmedSpacesAndTabs(line.sliced(indent + 3)).toString().toLower();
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
}

QList<AssistantSegment> AssistantSegmentParser::open() const {
    QList<AssistantSegment> segments;
    State state = m_state;
    takeLine(m_text, m_lineBegin, m_text.size(), state, segments);
    finish(m_text, state, segments);
    return segments;
}

QList<AssistantSegment> AssistantSegmentParser::segments() const {
    return m_done + open();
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
