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

QList<AssistantSegment> AssistantSegment::parse(QStringView text) {
    QList<AssistantSegment> segments;
    // Lines are joined back by line feeds, so a run of pending lines is exactly the slice of
    // the text from its first line to the end of its last one.
    qsizetype pendingBegin = -1; // first pending line's offset, prose or code
    qsizetype pendingEnd = 0;
    bool inBlock = false;
    QString language;

    const auto addProse = [&] {
        if (pendingBegin >= 0) {
            const QString prose =
                text.sliced(pendingBegin, pendingEnd - pendingBegin).toString().trimmed();
            if (!prose.isEmpty()) {
                segments.push_back(AssistantSegment{Prose{prose}});
            }
        }
        pendingBegin = -1;
    };
    const auto codeText = [&] {
        return pendingBegin >= 0 ? text.sliced(pendingBegin, pendingEnd - pendingBegin).toString()
                                 : QString();
    };

    qsizetype lineBegin = 0;
    while (true) {
        qsizetype lineEnd = text.indexOf(u'\n', lineBegin);
        const bool last = lineEnd < 0;
        if (last) {
            lineEnd = text.size();
        }
        const QStringView line = text.sliced(lineBegin, lineEnd - lineBegin);
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == u' ') {
            ++indent;
        }
        if (line.sliced(indent).startsWith(u"```")) {
            if (!inBlock) {
                addProse();
                inBlock = true;
                language = trimmedSpacesAndTabs(line.sliced(indent + 3)).toString().toLower();
            } else {
                segments.push_back(AssistantSegment{Code{language, codeText(), true}});
                pendingBegin = -1;
                inBlock = false;
            }
        } else {
            if (pendingBegin < 0) {
                pendingBegin = lineBegin;
            }
            pendingEnd = lineEnd;
        }
        if (last) {
            break;
        }
        lineBegin = lineEnd + 1;
    }
    if (inBlock) {
        segments.push_back(AssistantSegment{Code{language, codeText(), false}});
    } else {
        addProse();
    }
    return segments;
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
