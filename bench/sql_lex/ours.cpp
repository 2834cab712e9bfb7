// Ours: lexing or splitting a whole file's text in a fresh process, so that every size meets
// the same empty heap. Prints `result: key value` lines: seconds (this thread's CPU time, page
// faults included), faults (minor page faults in the timed pass) and bytes (what the tokens or
// the statements hold).
//
// Usage: bench_sql_lex_ours lex|split postgres|mysql FILE

#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>

using namespace velto;

namespace {

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "lex") != 0 && std::strcmp(argv[1], "split") != 0)) {
        std::fprintf(stderr, "usage: %s lex|split postgres|mysql FILE\n", argv[0]);
        return 2;
    }
    const SQLDialect dialect =
        std::strcmp(argv[2], "mysql") == 0 ? SQLDialect::mysql : SQLDialect::postgres;
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    size_t bytes = 0;
    size_t count = 0;
    double seconds = 0;
    long faults = 0;
    if (std::strcmp(argv[1], "lex") == 0) {
        const long f0 = minorFaults();
        const double t0 = cpuNow();
        const std::vector<Token> tokens = SQLLexer(text, dialect).tokens();
        seconds = cpuNow() - t0;
        faults = minorFaults() - f0;
        count = tokens.size();
        bytes = tokens.size() * sizeof(Token); // the reserved rest is never touched
    } else {
        const long f0 = minorFaults();
        const double t0 = cpuNow();
        const std::vector<SQLStatement> statements = StatementSplitter::split(text, dialect);
        seconds = cpuNow() - t0;
        faults = minorFaults() - f0;
        count = statements.size();
        bytes = statements.capacity() * sizeof(SQLStatement);
        for (const SQLStatement& s : statements) {
            bytes += size_t(s.text.size() + 1) * sizeof(QChar);
        }
    }
    std::printf("result: seconds %.9f\nresult: faults %ld\nresult: bytes %zu\n"
                "result: count %zu\n",
                seconds, faults, bytes, count);
    return count == 0 ? 1 : 0;
}
