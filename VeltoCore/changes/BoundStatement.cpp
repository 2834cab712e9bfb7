#include "VeltoCore/changes/BoundStatement.h"

#include "sql/SQLQuote.h"
#include "sql/analysis/QueryParameters.h"

#include <QStringList>

namespace velto {

namespace {

// A Redis command line is words: a $n word stands for one whole argument, shown the way
// the command-line reader takes it back (bare when plain, else double-quoted).
QString redisInlined(const QString& sql, const QList<std::optional<QString>>& values) {
    QStringList words = sql.split(u' ');
    for (QString& word : words) {
        if (word.size() < 2 || word[0] != u'$') {
            continue;
        }
        bool ok = false;
        const qsizetype n = word.sliced(1).toLongLong(&ok);
        if (ok && n >= 1 && n <= values.size() && word[1].isDigit() && values[n - 1]) {
            word = SQLQuote::identifier(*values[n - 1], SQLDialect::redis);
        }
    }
    return words.join(u' ');
}

} // namespace

QString BoundStatement::inlinedSQL(SQLDialect dialect) const {
    if (dialect == SQLDialect::redis && !parameters.isEmpty()) {
        return redisInlined(sql, parameters);
    }
    return QueryParameters::inlined(sql, parameters, dialect, dialect);
}

} // namespace velto
