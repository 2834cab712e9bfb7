#pragma once

#include "sql/SQLDialect.h"
#include "sql/TextRange.h"
#include "sql/Token.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <limits>
#include <optional>
#include <vector>

namespace velto {

class SQLTextView;

/// The colouring of one SQL text view. Keeps the statement ranges of the text up to date as it
/// changes (shifted on every edit, split again at once up to 40,000 UTF-16 units, in the
/// background 120 ms after the last change beyond that; but a PostgreSQL or SQLite edit of a
/// text whose ranges are whole is split again at once around the edit, from the last
/// semicolon-ended statement before it to the first after it where the new split meets the
/// old), shades the statement under the caret,
/// marks the bracket at the caret and its partner and an error range. Colours are layout
/// formats of the visible blocks only: never part of the text, not undoable, redone for the
/// visible part (plus a 200-pixel margin) on every edit, selection change and scroll. The
/// visible part is lexed from its statement's start, or in a statement longer than
/// nearLexLimit from a place the background split found near it (lexStart), so an edit that
/// opens a quote at the top of a long text colours what is shown at once and the rest once
/// the split is in. Lines longer than SQLTextView::longLineLimit stay plain, and a view not
/// yet shown is coloured when it is shown.
/// Main thread; the background split works on a copy and is dropped when stale.
class SQLSyntaxHighlighter : public QObject {
    Q_OBJECT
public:
    /// A bracket at the caret and its partner, if it has one.
    struct Brackets {
        TextRange bracket;
        std::optional<TextRange> partner;
        bool operator==(const Brackets&) const = default;
    };

    explicit SQLSyntaxHighlighter(SQLTextView* view);
    ~SQLSyntaxHighlighter() override;

    /// Full re-colouring after a text change: clears the error mark, splits (or schedules the
    /// split), follows the caret and colours the visible part.
    void rehighlight();
    /// As rehighlight, for a whole new text whose statement ranges were split elsewhere (for
    /// this dialect): installs them instead of splitting.
    void rehighlight(std::vector<TextRange> statementRanges);
    /// After a finished selection change: follows the caret, colours only when marks moved.
    void selectionChanged();
    /// Colours the visible part.
    void applyVisible();
    /// Keeps the statement ranges through an edit (offsets of the new text).
    void textEdited(qsizetype location, qsizetype removed, qsizetype added);
    /// True while the highlighter writes its formats (edits seen then are its own).
    bool isApplying() const { return m_applying; }

    /// Start and end of the caret's statement as completion reads it.
    qsizetype statementStart(qsizetype caret) const;
    qsizetype statementEnd(qsizetype caret, qsizetype textLength) const;

    /// Where a reader of the text at `offset` (the colouring, completion) begins lexing so
    /// that what it reads from there lexes as the whole text does: `at` and the token
    /// `offset` lies inside when that token is longer than resumeSpacing (a quote left open
    /// high above: a string to the end of the text). `exact` is false when nothing known
    /// lies near enough: `at` is then the line's start and the state there a guess.
    struct LexStart {
        qsizetype at = 0;
        std::optional<Token> inside;
        bool exact = true;
    };
    LexStart lexStart(qsizetype offset) const;
    /// The last line start in [floor, offset] where the background split found the text
    /// lexes afresh and no edit has touched since; none when there is none.
    std::optional<qsizetype> resumeBefore(qsizetype offset, qsizetype floor) const;

    const std::vector<TextRange>& statementRanges() const { return m_statementRanges; }
    std::optional<TextRange> statementRange() const { return m_statementRange; }
    std::optional<Brackets> brackets() const { return m_brackets; }
    std::optional<TextRange> errorRange() const { return m_errorRange; }
    void setErrorRange(std::optional<TextRange> range) { m_errorRange = range; }
    qint64 version() const { return m_version; }
    /// True while a background split waits or runs.
    bool hasPendingSplit() const;

    /// Texts longer than this are split in the background.
    static constexpr qsizetype immediateSplitLimit = 40'000;
    /// A statement this long or shorter is lexed from its start by whatever reads in it.
    static constexpr qsizetype nearLexLimit = 16 * 1024;
    /// Inside a longer statement the background split keeps a line start to begin lexing at
    /// about every this many units, and every token longer than this.
    static constexpr qsizetype resumeSpacing = 4096;

    /// What the background split makes of a text: its statements, and in each statement
    /// longer than nearLexLimit the places lexing may begin (line starts outside any token
    /// but blanks, ascending) and its tokens longer than resumeSpacing (ascending).
    struct Split {
        std::vector<TextRange> statements;
        std::vector<qsizetype> resumes;
        std::vector<Token> longTokens;
    };
    static Split splitForLexing(const QString& text, SQLDialect dialect);

    /// The bracket at a caret of `span` and its partner, matched over the span's tokens
    /// (brackets in strings and comments never count; round and square never pair).
    static std::optional<Brackets> matchBrackets(const QString& span, qsizetype caret,
                                                 SQLDialect dialect);
    /// The statement ranges of a text.
    static std::vector<TextRange> split(const QString& text, SQLDialect dialect);

signals:
    /// A background split was installed (tests and benchmarks wait for it).
    void splitInstalled();

private:
    SQLDialect dialect() const;
    std::optional<qsizetype> statementIndex(qsizetype caret) const;
    void updateStatement();
    void updateBrackets();
    void startBackgroundSplit();
    /// Splits the edited span again with its neighbours and splices the result in; false
    /// when that cannot settle within a small window (the whole text is split then).
    bool splitAroundEdits();
    bool endsStatement(const TextRange& range) const;
    /// Drops what the last background split found between `from` and `to`.
    void dropResumes(qsizetype from, qsizetype to);
    void clearResumes();

    QPointer<SQLTextView> m_view;
    std::vector<TextRange> m_statementRanges;
    qint64 m_version = 0;
    QTimer m_splitDelay;
    qint64 m_splitVersion = -1;
    QFutureWatcher<Split>* m_split = nullptr;
    // From the last background split, shifted through edits since; those an edit touched are
    // gone, and none at or past m_resumesValidBefore is used until the next split is in.
    std::vector<qsizetype> m_resumes;
    std::vector<Token> m_longTokens;
    qsizetype m_resumesValidBefore = std::numeric_limits<qsizetype>::max();
    std::optional<TextRange> m_statementRange;
    std::optional<Brackets> m_brackets;
    std::optional<TextRange> m_errorRange;
    bool m_applying = false;
    // The span touched by edits since the ranges were last whole, in current offsets.
    qsizetype m_editedFrom = -1;
    qsizetype m_editedTo = -1;
};

} // namespace velto
