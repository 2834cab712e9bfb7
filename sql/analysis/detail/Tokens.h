#pragma once

// Small helpers over the lexer's tokens shared by the analysis sources.

#include <QHashFunctions> // before the token headers, which hash with qHashMulti

#include "sql/SQLDialect.h"
#include "sql/SQLLexer.h"
#include "sql/Token.h"

#include <QString>

#include <vector>

namespace velto::analysis {

using Tok = velto::Token;
using velto::TokenKind;

/// Whitespace or a comment.
inline bool isTrivia(TokenKind kind) {
    return kind < TokenKind::identifier;
}
/// An identifier or a keyword.
inline bool isWord(TokenKind kind) {
    return kind == TokenKind::identifier || kind == TokenKind::keyword;
}
/// The token's text exactly as written (no repair of lone surrogates, so texts rebuilt from
/// tokens stay identical to their input).
inline QString textOf(const QString& text, const Tok& tok) {
    return text.mid(tok.lower(), tok.length());
}
/// Every token of the text in the dialect.
inline std::vector<Tok> lex(const QString& text, SQLDialect dialect) {
    return SQLLexer(text, dialect).tokens();
}
/// The tokens that are neither whitespace nor comments.
inline std::vector<Tok> significant(const std::vector<Tok>& tokens) {
    std::vector<Tok> out;
    out.reserve(tokens.size());
    for (const Tok& t : tokens) {
        if (!isTrivia(t.kind)) {
            out.push_back(t);
        }
    }
    return out;
}

} // namespace velto::analysis
