#include "VeltoCore/changes/BoundStatement.h"

#include "sql/SQLQuote.h"

namespace velto {

QString BoundStatement::inlinedSQL(SQLDialect dialect) const {
    QString out;
    out.reserve(sql.size());
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql.at(i);
        qsizetype end = i + 1;
        while (c == u'$' && end < sql.size() && sql.at(end) >= u'0' && sql.at(end) <= u'9') {
            ++end;
        }
        if (end == i + 1) {
            out += c;
            ++i;
            continue;
        }
        // The whole digit run is the number: $12 is parameter 12, never $1 then "2".
        bool ok = false;
        const qsizetype number = QStringView(sql).mid(i + 1, end - i - 1).toLongLong(&ok);
        if (ok && number >= 1 && number <= parameters.size()) {
            const std::optional<QString>& value = parameters.at(number - 1);
            out += value ? SQLQuote::literal(*value, dialect) : QStringLiteral("NULL");
        } else {
            out += QStringView(sql).mid(i, end - i);
        }
        i = end;
    }
    return out;
}

} // namespace velto
