#include "sql/analysis/SecretRedaction.h"

#include "sql/analysis/detail/Tokens.h"

#include <QRegularExpression>

#include <array>
#include <set>

namespace velto::SecretRedaction {

namespace {

using analysis::Tok;

const QString kMaskedLiteral = QStringLiteral("'\u2026'");
const QString kEllipsis = QStringLiteral("\u2026");

// Password settings and URL user-info passwords inside one literal's text.
QString maskInsideLiteral(const QString& literal) {
    QString out = literal;
    if (out.contains(QLatin1String("password"), Qt::CaseInsensitive)) {
        static const QRegularExpression setting(
            QStringLiteral("(password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'|[^\\s']+)"),
            QRegularExpression::CaseInsensitiveOption);
        out.replace(setting, QStringLiteral("\\1") + kEllipsis);
    }
    if (out.contains(QLatin1String("://"))) {
        // scheme://user:secret@host — the password part may itself hold an at-sign, so the
        // last one before the host ends it.
        static const QRegularExpression userInfo(
            QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://[^\\s:/?#@'\"`]*:)([^\\s/?#'\"`]*)@"));
        out.replace(userInfo, QStringLiteral("\\1") + kEllipsis + QLatin1Char('@'));
    }
    return out;
}

struct Seen {
    analysis::TokenKind kind = analysis::TokenKind::other;
    QString lower; // lower-cased text
};

bool isWordIn(const Seen& s, std::initializer_list<const char*> words) {
    if (!analysis::isWord(s.kind)) {
        return false;
    }
    for (const char* w : words) {
        if (s.lower == QLatin1String(w)) {
            return true;
        }
    }
    return false;
}

QString redactSQL(const QString& text, SQLDialect dialect) {
    const std::vector<Tok> tokens = analysis::lex(text, dialect);
    QString out;
    out.reserve(text.size());

    QString lastWord;
    // The last five significant tokens, most recent first.
    std::array<Seen, 5> history{};
    int seenCount = 0;
    int statementWords = 0;
    QString firstWord;
    bool identified = false;  // MySQL IDENTIFIED … BY 'secret'
    bool setPassword = false; // MySQL SET PASSWORD [FOR u] = 'secret'

    for (const Tok& tok : tokens) {
        QString piece = analysis::textOf(text, tok);
        if (analysis::isTrivia(tok.kind)) {
            out += piece;
            continue;
        }
        const Seen& prev = history[0];
        const Seen& beforePrev = history[1];
        const bool hasPrev = seenCount >= 1;
        const bool hasBeforePrev = seenCount >= 2;
        if (tok.kind == analysis::TokenKind::string ||
            tok.kind == analysis::TokenKind::dollarString) {
            bool mask = lastWord == QLatin1String("password");
            if (!mask && identified && lastWord == QLatin1String("by")) {
                mask = true;
            }
            // ALTER USER … REPLACE 'current password'
            if (!mask && (identified || setPassword) && lastWord == QLatin1String("replace")) {
                mask = true;
            }
            // PASSWORD('secret'), as in SET PASSWORD = PASSWORD('…') and MariaDB's
            // IDENTIFIED VIA … USING PASSWORD('…').
            if (!mask && hasBeforePrev && prev.kind == analysis::TokenKind::openParen &&
                isWordIn(beforePrev, {"password", "old_password"})) {
                mask = true;
            }
            if (!mask && hasPrev && prev.kind == analysis::TokenKind::op &&
                prev.lower == QLatin1String("=")) {
                if (setPassword) {
                    mask = true;
                } else if (dialect == SQLDialect::mssql && hasBeforePrev &&
                           isWordIn(beforePrev, {"password", "old_password", "secret"})) {
                    mask = true;
                } else if (dialect == SQLDialect::mssql && hasBeforePrev &&
                           beforePrev.kind == analysis::TokenKind::variable &&
                           (beforePrev.lower.contains(QLatin1String("password")) ||
                            beforePrev.lower.contains(QLatin1String("passwd")))) {
                    // Procedure arguments: sp_addlinkedsrvlogin … @rmtpassword = '…'
                    mask = true;
                } else if (dialect == SQLDialect::mysql && hasBeforePrev &&
                           isWordIn(beforePrev, {"master_password", "source_password"})) {
                    // CHANGE MASTER TO MASTER_PASSWORD = '…', CHANGE REPLICATION SOURCE TO
                    // SOURCE_PASSWORD = '…'
                    mask = true;
                }
            }
            // db.createUser({user: "u", pwd: "secret"}); the key may be quoted.
            if (!mask && dialect == SQLDialect::mongodb && hasBeforePrev &&
                prev.lower == QLatin1String(":")) {
                const QString& key = beforePrev.lower;
                if ((analysis::isWord(beforePrev.kind) && key == QLatin1String("pwd")) ||
                    (beforePrev.kind == analysis::TokenKind::string &&
                     (key == QLatin1String("\"pwd\"") || key == QLatin1String("'pwd'")))) {
                    mask = true;
                }
            }
            // db.changeUserPassword("user", "secret"), db.auth("user", "secret"): the second
            // argument.
            if (!mask && dialect == SQLDialect::mongodb && seenCount >= 5 &&
                prev.kind == analysis::TokenKind::comma &&
                history[1].kind == analysis::TokenKind::string &&
                history[2].kind == analysis::TokenKind::openParen &&
                isWordIn(history[3], {"changeuserpassword", "auth"}) &&
                history[4].kind == analysis::TokenKind::dot) {
                mask = true;
            }
            piece = mask ? kMaskedLiteral : maskInsideLiteral(piece);
        }

        const QString lower = analysis::textOf(text, tok).toLower();
        if (analysis::isWord(tok.kind)) {
            lastWord = lower;
            ++statementWords;
            if (statementWords == 1) {
                firstWord = lower;
            } else if (statementWords == 2 && firstWord == QLatin1String("set") &&
                       lower == QLatin1String("password")) {
                setPassword = true;
            }
            if (lower == QLatin1String("identified")) {
                identified = true;
            }
        } else {
            lastWord.clear();
        }
        if (tok.kind == analysis::TokenKind::semicolon) {
            statementWords = 0;
            firstWord.clear();
            identified = false;
            setPassword = false;
        }
        for (size_t k = history.size() - 1; k > 0; --k) {
            history[k] = std::move(history[k - 1]);
        }
        history[0] = Seen{tok.kind, lower};
        ++seenCount;
        out += piece;
    }
    return out;
}

// Redis: one command per line; the arguments that carry a password are replaced.
QString redactRedis(const QString& text) {
    const std::vector<Tok> tokens = analysis::lex(text, SQLDialect::redis);
    std::set<size_t> masked;     // whole argument masked
    std::set<size_t> maskedRule; // ACL rule: first character kept

    size_t i = 0;
    while (i < tokens.size()) {
        std::vector<size_t> line;
        for (; i < tokens.size(); ++i) {
            const Tok& tok = tokens[i];
            if (tok.kind == analysis::TokenKind::whitespace) {
                if (analysis::textOf(text, tok).contains(QLatin1Char('\n'))) {
                    ++i;
                    break;
                }
                continue;
            }
            if (!analysis::isTrivia(tok.kind)) {
                line.push_back(i);
            }
        }
        if (line.empty()) {
            continue;
        }
        const auto word = [&](size_t k) {
            return k < line.size() ? analysis::textOf(text, tokens[line[k]]).toUpper() : QString();
        };
        const QString command = word(0);
        const size_t args = line.size() - 1;
        if (command == QLatin1String("AUTH")) {
            // AUTH password, or AUTH username password.
            for (size_t k = args == 1 ? 1 : 2; k < line.size(); ++k) {
                masked.insert(line[k]);
            }
        } else if (command == QLatin1String("HELLO") || command == QLatin1String("MIGRATE")) {
            for (size_t k = 1; k < line.size(); ++k) {
                const QString w = word(k);
                if (w == QLatin1String("AUTH")) {
                    // HELLO … AUTH username password; MIGRATE … AUTH password.
                    const size_t target = command == QLatin1String("HELLO") ? k + 2 : k + 1;
                    if (target < line.size()) {
                        masked.insert(line[target]);
                    }
                } else if (w == QLatin1String("AUTH2") && k + 2 < line.size()) {
                    masked.insert(line[k + 2]);
                }
            }
        } else if (command == QLatin1String("CONFIG") && word(1) == QLatin1String("SET")) {
            for (size_t k = 2; k + 1 < line.size(); k += 2) {
                const QString parameter = word(k);
                if (parameter == QLatin1String("REQUIREPASS") ||
                    parameter == QLatin1String("MASTERAUTH")) {
                    masked.insert(line[k + 1]);
                }
            }
        } else if (command == QLatin1String("ACL") && word(1) == QLatin1String("SETUSER")) {
            for (size_t k = 3; k < line.size(); ++k) {
                const Tok& tok = tokens[line[k]];
                QString rule = analysis::textOf(text, tok);
                if (tok.kind == analysis::TokenKind::string) {
                    rule = rule.mid(1);
                }
                if (rule.startsWith(QLatin1Char('>')) || rule.startsWith(QLatin1Char('<'))) {
                    maskedRule.insert(line[k]);
                }
            }
        }
    }

    QString out;
    out.reserve(text.size());
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Tok& tok = tokens[k];
        QString piece = analysis::textOf(text, tok);
        const bool quoted = tok.kind == analysis::TokenKind::string && !piece.isEmpty();
        const QString quote = quoted ? piece.left(1) : QString();
        const QString closing = quoted && !tok.isUnterminated ? quote : QString();
        if (masked.count(k)) {
            piece = quote + kEllipsis + closing;
        } else if (maskedRule.count(k)) {
            const QString rule = piece.mid(quote.size(), 1);
            piece = quote + rule + kEllipsis + closing;
        } else if (!analysis::isTrivia(tok.kind) && tok.kind != analysis::TokenKind::keyword) {
            piece = maskInsideLiteral(piece);
        }
        out += piece;
    }
    return out;
}

} // namespace

QString redact(const QString& text, SQLDialect dialect) {
    if (dialect == SQLDialect::redis) {
        return redactRedis(text);
    }
    return redactSQL(text, dialect);
}

} // namespace velto::SecretRedaction
