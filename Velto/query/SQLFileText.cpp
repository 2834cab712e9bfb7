/*
 * Finds the encoding a script names for itself and uses it both to decode the file and to encode
 * it again. Only the head of the text is searched, so a declaration further down has no effect in
 * either direction.
 */
#include "Velto/query/SQLFileText.h"

#include <QRegularExpression>

namespace velto::SQLFileText {
namespace {

// pg_dump and mariadb-dump write theirs within the first few dozen lines.
constexpr qsizetype kHeadLength = 64 * 1024;

WireEncoding named(QString name, SQLDialect dialect) {
    // Spelling is levelled before comparing: "ISO-8859-1" and "iso_8859_1" both become "iso88591".
    name = name.toLower().remove(u'-').remove(u'_');
    if (name == u"latin1" || name == u"iso88591") {
        return dialect == SQLDialect::mysql ? WireEncoding::mysqlLatin1 : WireEncoding::latin1;
    }
    return WireEncoding::utf8;
}

} // namespace

WireEncoding declared(QStringView head, SQLDialect dialect) {
    // Built once and reused. With the multiline option ^ matches at each line start, and the first
    // match in the head decides.
    static const QRegularExpression setting(
        QStringLiteral(
            R"(^[ \t]*(?:/\*M?!\d*[ \t]*)?SET[ \t]+(?:SESSION[ \t]+)?(?:client_encoding[ \t]*(?:=|TO)|NAMES|CHARACTER[ \t]+SET|character_set_client[ \t]*=)[ \t]*['"`]?([A-Za-z0-9_-]+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        setting.match(head.first(std::min(head.size(), kHeadLength)));
    return match.hasMatch() ? named(match.captured(1), dialect) : WireEncoding::utf8;
}

QString read(const QByteArray& bytes, SQLDialect dialect) {
    // The declaration is ASCII in every encoding read here.
    const QString head = QString::fromLatin1(bytes.first(std::min(bytes.size(), kHeadLength)));
    return decodeKeepingBytes(bytes, declared(head, dialect));
}

QByteArray write(const QString& text, SQLDialect dialect) {
    if (auto bytes = encodeKeepingBytes(text, declared(text, dialect))) {
        return *bytes;
    }
    return *encodeKeepingBytes(text);
}

} // namespace velto::SQLFileText
