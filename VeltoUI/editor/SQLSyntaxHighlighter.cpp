/*
 * Colours the visible part of an SQL editor and keeps the statement ranges that this colouring,
 * the current statement's shade and bracket matching depend on. An edit first goes through
 * textEdited(), which moves the stored offsets, and then rehighlight(), which splits the text at
 * once, around the edit, or on a worker after a pause. applyVisible() then lexes from a known
 * token start near the visible part and puts formats on the block layouts, leaving the document's
 * text alone. m_version ties a worker's result to the text it was made from.
 */
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"

#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "VeltoUI/style/Palette.h"
#include "sql/Keywords.h"
#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"
#include "sql/detail/TokenStream.h"

#include "ClientCore/PGError.h"

#include <QHash>
#include <QTextBlock>
#include <QTextDocument>
#include <QtConcurrent>

#include <algorithm>

namespace velto {
namespace {

constexpr qsizetype bracketSpanLimit = 200'000;
// Beyond this distance lexStart() gives up an exact start and begins at the line of the offset.
constexpr qsizetype lexBackLimit = 400'000;
constexpr int visibleMargin = 200;
// The most text split again around an edit before the whole text is split instead.
constexpr qsizetype localSplitLimit = 64 * 1024;

bool isBracket(TokenKind kind) {
    return kind == TokenKind::openParen || kind == TokenKind::closeParen ||
           kind == TokenKind::openBracket || kind == TokenKind::closeBracket;
}

} // namespace

SQLSyntaxHighlighter::SQLSyntaxHighlighter(SQLTextView* view) : QObject(view), m_view(view) {
    m_splitDelay.setSingleShot(true);
    // Each start() begins the 120 ms anew, so a burst of edits leads to one split after the last
    // of them.
    m_splitDelay.setInterval(120);
    connect(&m_splitDelay, &QTimer::timeout, this, [this] {
        if (!m_view || m_splitVersion != m_version) {
            return;
        }
        const qint64 version = m_version;
        // Deleting the watcher does not stop its work; the old result is simply never delivered.
        delete m_split;
        m_split = new QFutureWatcher<Split>(this);
        // Connected before setFuture(), so that even work that ends at once is reported.
        connect(m_split, &QFutureWatcher<Split>::finished, this,
                [this, version, watcher = m_split] {
                    if (watcher != m_split || version != m_version) {
                        return; // stale: a newer change moved the version on
                    }
                    Split made = watcher->result();
                    // The ranges, the places to begin lexing and the long tokens come from one
                    // text and are replaced together; lexStart() combines them and would mix
                    // offsets of two texts otherwise.
                    m_statementRanges = std::move(made.statements);
                    m_resumes = std::move(made.resumes);
                    m_longTokens = std::move(made.longTokens);
                    // The maximum means no limit: every place in m_resumes holds again.
                    m_resumesValidBefore = std::numeric_limits<qsizetype>::max();
                    m_split->deleteLater();
                    m_split = nullptr;
                    // The current statement follows from the new ranges, so it is found before the
                    // repaint.
                    updateStatement();
                    applyVisible();
                    emit splitInstalled();
                });
        // The view's pieces are joined on the worker: a large text made whole here held the
        // window after a pause in typing. A loading view's document is only its preview.
        if (m_view->isLoading()) {
            m_split->setFuture(QtConcurrent::run(&SQLSyntaxHighlighter::splitForLexing,
                                                 m_view->toPlainText(), dialect()));
        } else {
            // The dialect is read here, on the view's thread, and goes to the worker by value with
            // the pieces, so the worker never touches the view.
            m_split->setFuture(
                QtConcurrent::run([pieces = m_view->surfaceSnapshot(), dialect = dialect()] {
                    return splitForLexing(pieces.toString(), dialect);
                }));
        }
    });
}

SQLSyntaxHighlighter::~SQLSyntaxHighlighter() {
    if (m_split) {
        // Disconnected first, so the finished handler cannot reach an object being destroyed; the
        // wait then blocks until a running split is done.
        m_split->disconnect(this);
        m_split->waitForFinished();
    }
}

// Without a view or a controller the text is treated as PostgreSQL.
SQLDialect SQLSyntaxHighlighter::dialect() const {
    return m_view && m_view->controller() ? m_view->controller()->dialect() : SQLDialect::postgres;
}

std::vector<TextRange> SQLSyntaxHighlighter::split(const QString& text, SQLDialect dialect) {
    std::vector<TextRange> ranges;
    try {
        for (const SQLStatement& statement : StatementSplitter::split(text, dialect)) {
            ranges.push_back(statement.range);
        }
    } catch (const PGError&) {
        // A text over the splitter's limit has no statement shading; running it reports why.
        ranges.clear();
    }
    return ranges;
}

// Splits the text and, for each statement longer than nearLexLimit, also records where lexing may
// begin inside it. A place qualifies if it starts a line and lies between tokens or in white
// space, so never inside a string or comment. Places are at least resumeSpacing apart, counted
// from the statement's start, and come out in rising order, which the binary search in
// resumeBefore() needs. It uses no member state, as it runs on a worker.
SQLSyntaxHighlighter::Split SQLSyntaxHighlighter::splitForLexing(const QString& text,
                                                                 SQLDialect dialect) {
    Split made;
    made.statements = split(text, dialect);
    for (const TextRange& statement : made.statements) {
        if (statement.length() <= nearLexLimit) {
            continue;
        }
        // Lexed from the statement's start, as its readers lex it.
        const QStringView units = QStringView(text).sliced(statement.lower, statement.length());
        detail::TokenStream tokens(units, dialect);
        qsizetype last = statement.lower;
        const auto keep = [&](qsizetype at) {
            if (at - last >= resumeSpacing) {
                made.resumes.push_back(at);
                last = at;
            }
        };
        for (qsizetype i = 0; tokens.has(i); ++i) {
            tokens.release(i);
            const Token& t = tokens[i];
            const qsizetype lower = statement.lower + t.lower();
            if (t.kind == TokenKind::whitespace) {
                // After its last line feed the rest of the run lexes as blanks again.
                const qsizetype feed = units.lastIndexOf(u'\n', t.upper() - 1);
                if (feed >= t.lower()) {
                    keep(statement.lower + feed + 1);
                }
                continue;
            }
            // Matters where the token before was not white space, such as one that ends with the
            // line feed itself. After white space the same offset was already offered above, and
            // the spacing check keeps it from being stored twice.
            if (lower > 0 && text[lower - 1] == u'\n') {
                keep(lower);
            }
            // No place to begin lies inside a token, so a long one would leave a wide gap. It is
            // stored with offsets into the whole text, so that lexStart() can answer from it
            // without reading it.
            if (t.length() > resumeSpacing) {
                made.longTokens.push_back(
                    Token(t.kind, lower, lower + t.length(), t.isUnterminated));
            }
        }
    }
    return made;
}

void SQLSyntaxHighlighter::clearResumes() {
    m_resumes.clear();
    m_longTokens.clear();
    m_resumesValidBefore = std::numeric_limits<qsizetype>::max();
}

void SQLSyntaxHighlighter::dropResumes(qsizetype from, qsizetype to) {
    std::erase_if(m_resumes, [&](qsizetype at) { return from <= at && at <= to; });
    std::erase_if(m_longTokens,
                  [&](const Token& t) { return t.upper() >= from && t.lower() <= to; });
}

std::optional<qsizetype> SQLSyntaxHighlighter::resumeBefore(qsizetype offset,
                                                            qsizetype floor) const {
    // With places 100, 500 and 900, an offset of 700 and m_resumesValidBefore at 400, the bound is
    // 399 and the answer 100. A floor of 200 would turn that into no answer.
    const qsizetype bound = std::min(offset, m_resumesValidBefore - 1);
    const auto after = std::upper_bound(m_resumes.begin(), m_resumes.end(), bound);
    if (after == m_resumes.begin() || *(after - 1) < floor) {
        return std::nullopt;
    }
    return *(after - 1);
}

// Finds where to begin lexing so that the tokens at `offset` come out right: the statement's start
// if near, else the last stored place before the offset, or the long token that covers it. `exact`
// is false only when none of these is close enough and the line's start is taken instead.
SQLSyntaxHighlighter::LexStart SQLSyntaxHighlighter::lexStart(qsizetype offset) const {
    qsizetype start = 0;
    if (const auto index = statementIndex(offset)) {
        const TextRange r = m_statementRanges[static_cast<size_t>(*index)];
        // Past the statement's end the offset lies in the gap after it, and lexing can begin at
        // that end.
        start = offset < r.upper ? r.lower : r.upper;
    }
    start = std::min(start, offset);
    if (offset - start <= nearLexLimit) {
        return {start, std::nullopt, true};
    }
    LexStart found{start, std::nullopt, true};
    if (const auto resume = resumeBefore(offset, start)) {
        found.at = *resume;
    }
    // A long token reaching over `offset` (no place to begin lies inside one).
    const auto after =
        std::upper_bound(m_longTokens.begin(), m_longTokens.end(), offset,
                         [](qsizetype at, const Token& t) { return at < t.lower(); });
    if (after != m_longTokens.begin()) {
        const Token& t = *(after - 1);
        // An open one running to the end holds the end too.
        const bool reaches = offset < t.upper() || (t.isUnterminated && offset == t.upper());
        // A token that starts before found.at has ended by there, and one that starts at or past
        // m_resumesValidBefore may no longer be a token since the edit.
        if (t.lower() >= found.at && t.lower() < offset && reaches &&
            t.lower() < m_resumesValidBefore) {
            found.inside = t;
            return found;
        }
    }
    // With the offset at 1,000,000 and the nearest known start at 500,000, half a million
    // characters would be lexed for each repaint; the line's start bounds the work.
    if (offset - found.at > lexBackLimit && m_view) {
        found.at = m_view->document()->findBlock(static_cast<int>(offset)).position();
        found.exact = false;
    }
    return found;
}

bool SQLSyntaxHighlighter::hasPendingSplit() const {
    return m_splitDelay.isActive() || m_split != nullptr;
}

// Brings everything up to date after a change of text. A text up to immediateSplitLimit is split
// here; a longer one is split around the edit where that works, else in the background. Until that
// split arrives, the ranges moved by textEdited() stay in use for shading and lexing.
void SQLSyntaxHighlighter::rehighlight() {
    if (!m_view) {
        return;
    }
    ++m_version;
    m_errorRange.reset();
    if (m_view->textLength() > immediateSplitLimit) {
        const qsizetype edited = m_editedFrom;
        if (!splitAroundEdits()) {
            // Past the edit the places to begin lexing wait for the split; a new text has none.
            if (edited < 0) {
                clearResumes();
            } else {
                // Takes the minimum because several edits can come before one split, and the
                // earliest decides how far the old places still hold.
                m_resumesValidBefore = std::min(m_resumesValidBefore, edited);
            }
            startBackgroundSplit();
        }
    } else {
        m_splitDelay.stop();
        if (m_split) {
            m_split->disconnect(this);
            m_split->deleteLater();
            m_split = nullptr;
        }
        m_statementRanges = split(m_view->toPlainText(), dialect());
        clearResumes();
    }
    m_editedFrom = m_editedTo = -1;
    updateStatement();
    updateBrackets();
    applyVisible();
}

// Takes ranges the caller already has and so saves a split. They must be in rising order without
// overlap, as the searches here are binary.
void SQLSyntaxHighlighter::rehighlight(std::vector<TextRange> statementRanges) {
    if (!m_view) {
        return;
    }
    ++m_version; // a split still running is stale now
    m_errorRange.reset();
    m_splitDelay.stop();
    if (m_split) {
        m_split->disconnect(this);
        m_split->deleteLater();
        m_split = nullptr;
    }
    m_statementRanges = std::move(statementRanges);
    m_editedFrom = m_editedTo = -1;
    clearResumes();
    updateStatement();
    updateBrackets();
    applyVisible();
    // A long statement's places to begin lexing come from a split of its own.
    if (std::any_of(m_statementRanges.begin(), m_statementRanges.end(),
                    [](const TextRange& r) { return r.length() > nearLexLimit; })) {
        // When this split finishes, its own statement ranges replace the ones passed in.
        startBackgroundSplit();
    }
}

void SQLSyntaxHighlighter::startBackgroundSplit() {
    // A running split finishes into the void: its version check fails. It covers every edit.
    m_splitVersion = m_version;
    // The edits can be forgotten: splitAroundEdits() refuses while a split is pending, and that
    // split reads the whole text.
    m_editedFrom = m_editedTo = -1;
    m_splitDelay.start();
}

bool SQLSyntaxHighlighter::endsStatement(const TextRange& range) const {
    return range.upper > 0 && m_view->characterAt(range.upper - 1) == u';';
}

// Replaces just the ranges around the collected edit and returns true, or returns false with the
// ranges untouched, so that the caller splits the whole text. It goes back to a statement end
// before the edit, splits a window from there, and looks for an old statement end after the edit
// that the new split confirms.
bool SQLSyntaxHighlighter::splitAroundEdits() {
    // A top-level semicolon leaves the splitter as at the start of a text (no quote, comment,
    // body or bracket open) in these dialects; MySQL's DELIMITER and SQL Server's GO carry
    // state across statements.
    const SQLDialect d = dialect();
    // It needs ranges that match the text outside the edit, which a pending split means they may
    // not.
    if ((d != SQLDialect::postgres && d != SQLDialect::sqlite) || m_editedFrom < 0 ||
        hasPendingSplit() || m_statementRanges.empty()) {
        return false;
    }
    const qsizetype length = m_view->textLength();
    const auto& ranges = m_statementRanges;
    // From the end of the last statement ended by a semicolon before the edit.
    auto first = std::upper_bound(ranges.begin(), ranges.end(), m_editedFrom,
                                  [](qsizetype at, const TextRange& r) { return at < r.upper; });
    qsizetype from = 0;
    while (first != ranges.begin()) {
        const TextRange& before = *(first - 1);
        if (m_editedFrom - before.upper > localSplitLimit) {
            return false;
        }
        // Strictly before: a statement that ends right at the edit may have had its end changed,
        // so it is split again.
        if (before.upper < m_editedFrom && endsStatement(before)) {
            from = before.upper;
            break;
        }
        --first;
    }
    if (m_editedFrom - from > localSplitLimit) {
        return false;
    }
    // The split of a part counts from 0, so its offsets are moved by `from` to count from the
    // start of the text.
    const auto shifted = [from](std::vector<TextRange> fresh) {
        for (TextRange& r : fresh) {
            r.lower += from;
            r.upper += from;
        }
        return fresh;
    };
    // To the end of a semicolon-ended statement after the edit at which the new split ends a
    // statement too, with more text after it: the splitter stands there as before the edit,
    // and the text after is the same, so the statements after are too. One split per window,
    // growing, never one per statement tried: an open quote, which meets no end, made that
    // hundreds of splits of up to 64 KB each on one key.
    const auto last =
        std::upper_bound(first, ranges.end(), m_editedTo,
                         [](qsizetype at, const TextRange& r) { return at < r.upper; });
    // A usable old statement begins after the edit, so its own text is unchanged, and ends in a
    // semicolon.
    const auto candidate = [&](auto it) { return it->lower > m_editedTo && endsStatement(*it); };
    const auto nextEnd = [&](auto it) { return it + 1 == ranges.end() ? length : (it + 1)->upper; };
    // The windows are 4096, 16,384 and 65,536 characters; after the last one the function gives
    // up.
    for (qsizetype reach = 4096;; reach *= 4) {
        const qsizetype windowEnd = std::min(length, from + std::min(reach, localSplitLimit));
        // A window that reaches the end of the text is always worth splitting, as nothing behind
        // it has to agree. Any other needs a candidate whose following statement also fits, or the
        // split would be wasted.
        bool any = windowEnd == length;
        for (auto it = last; !any && it != ranges.end() && nextEnd(it) <= windowEnd; ++it) {
            any = candidate(it);
        }
        if (any) {
            std::vector<TextRange> fresh = shifted(split(m_view->textBetween(from, windowEnd), d));
            for (auto it = last; it != ranges.end() && nextEnd(it) <= windowEnd; ++it) {
                if (!candidate(it)) {
                    continue;
                }
                const qsizetype to = it->upper;
                const qsizetype until = nextEnd(it);
                const auto meets = std::find_if(fresh.begin(), fresh.end(),
                                                [to](const TextRange& r) { return r.upper == to; });
                // The new split must end a statement exactly at `to` and begin another before
                // `until`. Without that next one, the end could come from the window's cut alone.
                if (meets == fresh.end() || meets + 1 == fresh.end() ||
                    (meets + 1)->lower >= until) {
                    continue; // the edit runs on past this one (an open quote, say)
                }
                // What follows `to` keeps its old ranges, which textEdited() has already moved;
                // the last new range may also be cut short by the window.
                fresh.erase(meets + 1, fresh.end());
                dropResumes(m_editedFrom, to);
                const auto at = m_statementRanges.erase(first, it + 1);
                m_statementRanges.insert(at, fresh.begin(), fresh.end());
                m_editedFrom = m_editedTo = -1;
                return true;
            }
            if (windowEnd == length) {
                // Near the end of the text everything after `from` is split again.
                dropResumes(m_editedFrom, length);
                m_statementRanges.erase(first, m_statementRanges.end());
                m_statementRanges.insert(m_statementRanges.end(), fresh.begin(), fresh.end());
                m_editedFrom = m_editedTo = -1;
                return true;
            }
        }
        if (reach >= localSplitLimit) {
            return false;
        }
    }
}

// Moves all stored offsets over an edit without splitting anything. `location` and `removed`
// describe the old text, `added` the new. Replacing 2 characters at 10 by 5 gives delta 3, newEnd
// 15 and oldEnd 12: what lay beyond 12 moves by 3.
void SQLSyntaxHighlighter::textEdited(qsizetype location, qsizetype removed, qsizetype added) {
    const qsizetype delta = added - removed;
    const qsizetype newEnd = location + added;
    const qsizetype oldEnd = newEnd - delta;
    if (m_editedFrom < 0) {
        m_editedFrom = location;
        m_editedTo = newEnd;
    } else {
        // Joins this edit to earlier ones not yet split, in offsets of the new text. An earlier
        // 20..25 with the edit above becomes 10..28.
        m_editedTo = m_editedTo >= oldEnd ? m_editedTo + delta : std::max(m_editedTo, location);
        m_editedFrom = std::min(m_editedFrom, location);
        m_editedTo = std::max(m_editedTo, newEnd);
    }
    // The places to begin lexing that the edit touched go; those after it move with it, and
    // whether they still hold is for the split to say (rehighlight).
    if (!m_resumes.empty() || !m_longTokens.empty()) {
        // Runs before the moves below, while the stored offsets still count in the old text. What
        // is left lies wholly before the edit or wholly after it.
        dropResumes(location, oldEnd);
        for (qsizetype& at : m_resumes) {
            if (at > oldEnd) {
                at += delta;
            }
        }
        for (Token& t : m_longTokens) {
            if (t.lower() > oldEnd) {
                t.setRange({t.lower() + delta, t.upper() + delta});
            }
        }
    }
    // The maximum stands for no limit and must not be moved, as adding delta could overflow it.
    if (m_resumesValidBefore != std::numeric_limits<qsizetype>::max() &&
        m_resumesValidBefore > location) {
        m_resumesValidBefore =
            m_resumesValidBefore > oldEnd ? m_resumesValidBefore + delta : location;
    }
    // In place: a keystroke in a 1 MB text touches 40,000 ranges, so no copies.
    size_t out = 0;
    for (size_t i = 0; i < m_statementRanges.size(); ++i) {
        TextRange r = m_statementRanges[i];
        if (r.upper < location) {
            // unchanged
        } else if (r.lower > oldEnd) {
            r.lower += delta;
            r.upper += delta;
        } else {
            // A statement that touches the edit, even at its edge, takes in the new text: 0..8
            // with 3 characters typed at 8 becomes 0..11. One deleted whole, 5..8 with 3..10
            // removed, shrinks to the empty 3..3, since `start` keeps the end from falling below
            // the beginning.
            const qsizetype start = std::min(r.lower, location);
            r.upper = std::max({r.upper + delta, start, newEnd});
            r.lower = start;
        }
        // Statements that both touched the edit can now overlap and are joined, which keeps the
        // ranges in order for the binary searches. With 0..8 and 8..16 and 3 characters typed at
        // 8, they become 0..11 and 8..19, then 0..19.
        if (out > 0 && r.lower < m_statementRanges[out - 1].upper) {
            m_statementRanges[out - 1].upper = std::max(m_statementRanges[out - 1].upper, r.upper);
        } else {
            // `out` never passes `i`, so no range is overwritten before it is read.
            m_statementRanges[out++] = r;
        }
    }
    m_statementRanges.resize(out);
}

// The last statement that begins at or before the caret, even if the caret is past its end;
// callers compare with `upper` to tell. With 2..8 and 10..20, a caret at 9 gives 0 and one at 1
// gives none.
std::optional<qsizetype> SQLSyntaxHighlighter::statementIndex(qsizetype caret) const {
    const auto after =
        std::upper_bound(m_statementRanges.begin(), m_statementRanges.end(), caret,
                         [](qsizetype c, const TextRange& r) { return c < r.lower; });
    if (after == m_statementRanges.begin()) {
        return std::nullopt;
    }
    return (after - m_statementRanges.begin()) - 1;
}

// Where the text that belongs to the caret begins. After a statement without a semicolon the caret
// still counts as in it: `SELECT 1 ` with the caret at 9 gives 0, but `SELECT 1; ` with the caret
// at 10 gives 9, just past the semicolon.
qsizetype SQLSyntaxHighlighter::statementStart(qsizetype caret) const {
    const auto index = statementIndex(caret);
    if (!index) {
        return 0;
    }
    const TextRange r = m_statementRanges[static_cast<size_t>(*index)];
    if (caret < r.upper) {
        return r.lower;
    }
    const qsizetype length = m_view ? m_view->textLength() : 0;
    if (r.upper > 0 && r.upper <= length && m_view->characterAt(r.upper - 1) != u';') {
        return r.lower;
    }
    return r.upper;
}

// The gap after a statement belongs to it, so the end is where the next statement begins, or the
// end of the text after the last one. A caret before the first statement gets that statement's
// start.
qsizetype SQLSyntaxHighlighter::statementEnd(qsizetype caret, qsizetype textLength) const {
    const auto index = statementIndex(caret);
    if (!index) {
        return m_statementRanges.empty() ? textLength
                                         : std::min(textLength, m_statementRanges.front().lower);
    }
    const auto next = static_cast<size_t>(*index) + 1;
    return next < m_statementRanges.size() ? std::min(textLength, m_statementRanges[next].lower)
                                           : textLength;
}

void SQLSyntaxHighlighter::updateStatement() {
    // With fewer than two statements there is nothing to tell apart, so none is shaded.
    if (!m_view || m_statementRanges.size() < 2) {
        m_statementRange.reset();
        return;
    }
    const qsizetype caret = m_view->selectedRange().lower;
    const auto index = statementIndex(caret);
    // A caret before the first statement shades the first.
    const TextRange r = m_statementRanges[index ? static_cast<size_t>(*index) : 0];
    m_statementRange = r;
}

void SQLSyntaxHighlighter::updateBrackets() {
    m_brackets.reset();
    if (!m_view) {
        return;
    }
    const TextRange selection = m_view->selectedRange();
    if (selection.length() > 0) {
        return;
    }
    const qsizetype caret = selection.lower;
    qsizetype start = 0;
    if (const auto index = statementIndex(caret)) {
        const TextRange r = m_statementRanges[static_cast<size_t>(*index)];
        start = caret < r.upper ? r.lower : r.upper;
    }
    const qsizetype end = statementEnd(caret, m_view->textLength());
    // A very long stretch gets no bracket marks: it would be lexed whole on each move of the
    // caret.
    if (end <= start || end - start > bracketSpanLimit || caret < start) {
        return;
    }
    // The match works on offsets within the stretch, so the caret goes in relative to `start` and
    // the ranges found are moved back by it.
    if (auto found = matchBrackets(m_view->textBetween(start, end), caret - start, dialect())) {
        found->bracket.lower += start;
        found->bracket.upper += start;
        if (found->partner) {
            found->partner->lower += start;
            found->partner->upper += start;
        }
        m_brackets = found;
    }
}

// Finds the bracket at the caret and its partner. Working on tokens keeps brackets inside strings
// and comments out of the count. No bracket at the caret gives no result; a bracket without a
// partner gives a result with an empty partner, which is shown as a lone bracket.
std::optional<SQLSyntaxHighlighter::Brackets>
SQLSyntaxHighlighter::matchBrackets(const QString& span, qsizetype caret, SQLDialect dialect) {
    std::vector<Token> brackets;
    for (const Token& token : SQLLexer(span, dialect).tokens()) {
        if (isBracket(token.kind)) {
            brackets.push_back(token);
        }
    }
    std::optional<size_t> at;
    // The bracket just before the caret wins over the one after it: in `(a)(b)` with the caret at
    // 3, the `)` is taken, not the `(`.
    for (size_t i = brackets.size(); i-- > 0;) {
        if (brackets[i].upper() == caret) {
            at = i;
            break;
        }
    }
    if (!at) {
        for (size_t i = 0; i < brackets.size(); ++i) {
            if (brackets[i].lower() == caret) {
                at = i;
                break;
            }
        }
    }
    if (!at) {
        return std::nullopt;
    }
    const TokenKind kind = brackets[*at].kind;
    const bool opening = kind == TokenKind::openParen || kind == TokenKind::openBracket;
    const TokenKind partnerKind = kind == TokenKind::openParen     ? TokenKind::closeParen
                                  : kind == TokenKind::closeParen  ? TokenKind::openParen
                                  : kind == TokenKind::openBracket ? TokenKind::closeBracket
                                                                   : TokenKind::openBracket;
    Brackets result{brackets[*at].range(), std::nullopt};
    // Counts nested brackets of the same shape only. In `(a(b))` from the first bracket, the one
    // at 2 raises the depth to 1, the one at 4 brings it back to 0, and the one at 5 is the
    // partner.
    int depth = 0;
    const auto visit = [&](size_t i) {
        if (brackets[i].kind == kind) {
            ++depth;
        } else if (brackets[i].kind == partnerKind) {
            if (depth == 0) {
                result.partner = brackets[i].range();
                return true;
            }
            --depth;
        }
        return false;
    };
    if (opening) {
        for (size_t i = *at + 1; i < brackets.size(); ++i) {
            if (visit(i)) {
                break;
            }
        }
    } else {
        for (size_t i = *at; i-- > 0;) {
            if (visit(i)) {
                break;
            }
        }
    }
    return result;
}

void SQLSyntaxHighlighter::selectionChanged() {
    const auto statement = m_statementRange;
    const auto brackets = m_brackets;
    updateStatement();
    updateBrackets();
    // Most caret moves stay within one statement and away from brackets; comparing first saves a
    // repaint for them.
    if (statement != m_statementRange || brackets != m_brackets) {
        applyVisible();
    }
}

// Builds the list of coloured pieces for the visible range, cuts it into blocks, and sets the
// formats of each block that differ. It reads the current statement, brackets and error range as
// they stand, so callers update those first.
void SQLSyntaxHighlighter::applyVisible() {
    // A view not yet shown has no visible part (the whole text would count as visible);
    // showing it colours it.
    if (!m_view || !m_view->isVisible()) {
        return;
    }
    const qsizetype length = m_view->textLength();
    if (length == 0) {
        return;
    }
    const TextRange visible = m_view->visibleCharacterRange(visibleMargin);
    if (visible.isEmpty()) {
        return;
    }
    QTextDocument* document = m_view->document();
    // Every coloured piece, in document offsets; the layout merges overlapping formats.
    struct Piece {
        TextRange range;
        QTextCharFormat format;
    };
    std::vector<Piece> pieces;
    const auto clipAdd = [&](TextRange r, const QTextCharFormat& format) {
        // Cut to the visible range, since only those blocks get formats below; a piece wholly
        // outside comes out empty and is dropped.
        r.lower = std::max(r.lower, visible.lower);
        r.upper = std::min(r.upper, visible.upper);
        if (r.lower < r.upper) {
            pieces.push_back({r, format});
        }
    };

    if (m_statementRange) {
        qsizetype end = m_statementRange->upper;
        // The shade runs on over trailing blanks and one line end character, so that it covers the
        // end of the statement's last line.
        while (end < length &&
               (m_view->characterAt(end) == u' ' || m_view->characterAt(end) == u'\t')) {
            ++end;
        }
        if (end < length &&
            (m_view->characterAt(end) == u'\n' || m_view->characterAt(end) == u'\r')) {
            ++end;
        }
        QTextCharFormat shade;
        shade.setBackground(SQLHighlighter::currentStatementShade());
        clipAdd({m_statementRange->lower, end}, shade);
    }

    const bool dark = Palette::isDark(m_view->palette());
    // Long lines stay plain, so only the runs of other lines between them are read.
    std::vector<TextRange> runs;
    qsizetype runStart = -1;
    for (QTextBlock block = document->findBlock(static_cast<int>(visible.lower));
         block.isValid() && block.position() < visible.upper; block = block.next()) {
        if (SQLTextView::isLongLine(block)) {
            if (runStart >= 0) {
                runs.push_back({runStart, block.position()});
            }
            runStart = -1;
        } else if (runStart < 0) {
            runStart = std::max<qsizetype>(block.position(), visible.lower);
        }
    }
    if (runStart >= 0) {
        runs.push_back({runStart, visible.upper});
    }
    const SQLDialect d = dialect();
    for (const TextRange& run : runs) {
        qsizetype lexFrom = run.lower;
        // Only a run at the top of the visible range can begin in the middle of a statement's
        // text; the others start just after a long line and are lexed from there.
        if (run.lower == visible.lower) {
            const LexStart from = this->lexStart(visible.lower);
            lexFrom = std::min(from.at, visible.lower);
            if (from.inside) {
                // Shown from inside a long string or comment: its colour as far as it reaches
                // here, and the lexing after it.
                const Token& t = *from.inside;
                if (const auto c = SQLHighlighter::color(t.kind, dark)) {
                    QTextCharFormat format;
                    format.setForeground(*c);
                    clipAdd({visible.lower, std::min(t.upper(), run.upper)}, format);
                }
                // The token covers the whole run, so there is nothing left to lex.
                if (t.upper() >= run.upper) {
                    continue;
                }
                lexFrom = t.upper();
            }
            // Nor is a long line above read for the statement's start.
            for (QTextBlock block = document->findBlock(static_cast<int>(lexFrom));
                 block.isValid() && block.position() < visible.lower; block = block.next()) {
                if (SQLTextView::isLongLine(block)) {
                    // The last long line above the visible part decides: lexing begins on the line
                    // after it, and never past the visible start.
                    lexFrom = block.next().isValid()
                                  ? std::min<qsizetype>(visible.lower, block.next().position())
                                  : visible.lower;
                }
            }
        }
        const QString text = m_view->textBetween(lexFrom, run.upper);
        const SQLLexer lexer(text, d);
        TokenKind previous = TokenKind::whitespace;
        for (const Token& token : lexer.tokens()) {
            const bool afterDot = previous == TokenKind::dot;
            previous = token.kind;
            // Tokens above the visible part are lexed for context alone. `previous` is set before
            // this check, so a dot just above still counts for the first visible token.
            if (token.upper() + lexFrom <= visible.lower) {
                continue;
            }
            if (token.kind == TokenKind::keyword &&
                (afterDot || !Keywords::isKeyword(lexer.substring(token.range()), d))) {
                continue;
            }
            const auto c = SQLHighlighter::color(token.kind, dark);
            if (!c) {
                continue;
            }
            QTextCharFormat format;
            format.setForeground(*c);
            clipAdd({token.lower() + lexFrom, token.upper() + lexFrom}, format);
        }
    }

    // Bracket and error marks are added after the statement's shade, so that theirs is the
    // background that stands where they overlap.
    if (m_brackets) {
        QTextCharFormat shade;
        shade.setBackground(m_brackets->partner ? SQLHighlighter::bracketPairShade()
                                                : SQLHighlighter::loneBracketShade());
        // textEdited() does not move the marks, so one that reaches past the end of a shortened
        // text is left out.
        if (m_brackets->bracket.upper <= length) {
            clipAdd(m_brackets->bracket, shade);
        }
        if (m_brackets->partner && m_brackets->partner->upper <= length) {
            clipAdd(*m_brackets->partner, shade);
        }
    }
    if (m_errorRange && m_errorRange->upper <= length) {
        QTextCharFormat mark;
        mark.setBackground(SQLHighlighter::errorShade());
        mark.setUnderlineStyle(QTextCharFormat::DotLine);
        mark.setUnderlineColor(SQLHighlighter::errorUnderline());
        mark.setFontUnderline(true);
        clipAdd(*m_errorRange, mark);
    }

    // Per block: the pieces it holds, relative to the block.
    QHash<int, QList<QTextLayout::FormatRange>> perBlock;
    for (const Piece& piece : pieces) {
        // Layout formats count from the block's start, so a piece over several lines is cut up. A
        // piece 95..130 over blocks at 90..110 and 110..140 becomes start 5, length 15 in the
        // first and start 0, length 20 in the second.
        QTextBlock block = document->findBlock(static_cast<int>(piece.range.lower));
        while (block.isValid() && block.position() < piece.range.upper) {
            if (SQLTextView::isLongLine(block)) {
                block = block.next();
                continue;
            }
            const qsizetype from = std::max<qsizetype>(piece.range.lower, block.position());
            const qsizetype to =
                std::min<qsizetype>(piece.range.upper, block.position() + block.length());
            if (from < to) {
                QTextLayout::FormatRange range;
                range.start = static_cast<int>(from - block.position());
                range.length = static_cast<int>(to - from);
                range.format = piece.format;
                perBlock[block.blockNumber()].append(range);
            }
            block = block.next();
        }
    }
    // Set just while the formats change and cleared right after; an early return between the two
    // would leave it on.
    m_applying = true;
    QTextBlock block = document->findBlock(static_cast<int>(visible.lower));
    while (block.isValid() && block.position() < visible.upper) {
        // A block without pieces gets an empty list here, which clears the formats of an earlier
        // pass. Blocks whose formats are the same are left alone and not laid out again.
        const auto wanted = perBlock.value(block.blockNumber());
        if (block.layout()->formats() != wanted) {
            block.layout()->setFormats(wanted);
            document->markContentsDirty(block.position(), block.length());
        }
        block = block.next();
    }
    m_applying = false;
}

} // namespace velto
