#pragma once

#include "sql/SQLDialect.h"
#include "sql/Token.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace velto {

/// Cuts a text into a gap-free sequence of tokens for one dialect. An unclosed string, quoted
/// name, comment or dollar body becomes one unterminated token running to the end (Redis
/// strings: to the line feed); a code unit no rule claims is a one-unit `other` token.
/// The one refusal: a text longer than kMaxTokenizedLength (2^31 - 1) UTF-16 units, for which
/// tokens() and nextToken() throw requireTokenizableLength's PGError (kind `unsupported`)
/// before reading it. An immutable value; safe to use from several threads at once.
class SQLLexer {
public:
    /// Keeps the text (QString's shared copy; its UTF-16 units are the offsets) and the dialect;
    /// a MySQL text reads its quotes by `modes`.
    SQLLexer(QString text, SQLDialect dialect, SQLModes modes = {});

    /// The text being lexed.
    const QString& text() const { return m_text; }
    /// The dialect whose rules apply.
    SQLDialect dialect() const { return m_dialect; }
    /// The session modes a MySQL text is read by.
    SQLModes modes() const { return m_modes; }

    /// Every token in order: the first starts at 0, each starts where the previous ended, the
    /// last ends at the text's length; an empty text gives none. Computed afresh on every call.
    /// Throws PGError (`unsupported`) for a text over the length limit.
    std::vector<Token> tokens() const;

    /// The text of a range (must lie within the text); lone surrogates become U+FFFD.
    QString substring(TextRange range) const;

    /// The one token starting at the offset (offset < length), given the token loop's flags:
    /// `atLineStart` (only space-class units since the last line feed or the start) and
    /// `regexAllowed` (MongoDB: the previous significant token cannot end an operand).
    /// Throws PGError (`unsupported`) for a text over the length limit.
    Token nextToken(qsizetype offset, bool atLineStart, bool regexAllowed) const;

private:
    QString m_text;
    SQLDialect m_dialect;
    SQLModes m_modes;
};

/// The code units [lower, upper) of `units` as a string, lone surrogates repaired to U+FFFD.
/// The range must lie within the units.
QString stringFromUTF16(QStringView units, qsizetype lower, qsizetype upper);

} // namespace velto
