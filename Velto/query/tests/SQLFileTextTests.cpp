// A script file's text as the app opens and saves it.

#include "Velto/query/SQLFileText.h"

#include <gtest/gtest.h>

using namespace velto;

// A file was read as UTF-8, or whole as Latin-1 at its first invalid byte, and saved as
// UTF-8: it is read in the encoding it declares, its other bytes kept, and saved as it was.
TEST(SQLFileText, AFileIsReadInTheEncodingItDeclaresAndSavedAsItsBytes) {
    struct Row {
        const char* name;
        QByteArray bytes;
        SQLDialect dialect;
        WireEncoding declared;
        QString text;
    };
    const QString keptByte = QStringLiteral("select '") + QChar(0xDCE9) + QStringLiteral("';\n");
    const Row rows[] = {
        {"UTF-8", "select 'é';\r\n", SQLDialect::postgres, WireEncoding::utf8,
         QStringLiteral("select 'é';\r\n")},
        {"a byte that isn't UTF-8", "select '\xE9';\n", SQLDialect::postgres, WireEncoding::utf8,
         keptByte},
        {"pg_dump -E LATIN1", "SET client_encoding = 'LATIN1';\nselect '\xE9';\n",
         SQLDialect::postgres, WireEncoding::latin1,
         QStringLiteral("SET client_encoding = 'LATIN1';\nselect 'é';\n")},
        {"SET NAMES in PostgreSQL", "set names 'latin1';\nselect '\x80';\n", SQLDialect::postgres,
         WireEncoding::latin1, QStringLiteral("set names 'latin1';\nselect '\u0080';\n")},
        {"mariadb-dump's executable comment", "/*!40101 SET NAMES latin1 */;\nselect '\x80';\n",
         SQLDialect::mysql, WireEncoding::mysqlLatin1,
         QStringLiteral("/*!40101 SET NAMES latin1 */;\nselect '€';\n")},
        {"SET CHARACTER SET", "SET CHARACTER SET latin1;\nselect '\xE9';\n", SQLDialect::mysql,
         WireEncoding::mysqlLatin1, QStringLiteral("SET CHARACTER SET latin1;\nselect 'é';\n")},
        {"utf8mb4 declared", "/*!40101 SET NAMES utf8mb4 */;\nselect '\xE9';\n", SQLDialect::mysql,
         WireEncoding::utf8, QStringLiteral("/*!40101 SET NAMES utf8mb4 */;\n") + keptByte},
        {"an encoding not read here", "SET client_encoding = 'WIN1252';\nselect '\xE9';\n",
         SQLDialect::postgres, WireEncoding::utf8,
         QStringLiteral("SET client_encoding = 'WIN1252';\n") + keptByte},
        {"a setting in a plain comment is none", "-- SET NAMES latin1\nselect '\xE9';\n",
         SQLDialect::mysql, WireEncoding::utf8, QStringLiteral("-- SET NAMES latin1\n") + keptByte},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SQLFileText::declared(QString::fromLatin1(row.bytes), row.dialect), row.declared);
        const QString text = SQLFileText::read(row.bytes, row.dialect);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(SQLFileText::write(text, row.dialect).toHex(), row.bytes.toHex());
    }
    // A character the declared encoding lacks is saved, as UTF-8, not lost.
    const QString added = QStringLiteral("SET client_encoding = 'LATIN1';\nselect '😀';\n");
    EXPECT_EQ(SQLFileText::write(added, SQLDialect::postgres), added.toUtf8());
}
