#pragma once

// The answer both variants cut: 250,000 characters of prose paragraphs and fenced SQL, and
// the 8,000 pieces it streams in.

#include <QString>
#include <QStringList>

#include <ctime>

namespace bench_assistant {

inline QString answer() {
    QString text;
    int n = 0;
    while (text.size() < 250000) {
        ++n;
        text += QStringLiteral("The orders table has no index on customer_id, so query %1 "
                               "reads every row. Add one, then check the plan again.\n\n")
                    .arg(n);
        if (n % 3 == 0) {
            text += QStringLiteral("```sql\nCREATE INDEX orders_customer_%1 ON public.orders "
                                   "(customer_id);\nSELECT count(*) FROM public.orders WHERE "
                                   "customer_id = %1;\n```\n\n")
                        .arg(n);
        }
    }
    return text.left(250000);
}

inline QStringList pieces(const QString& text, int count) {
    QStringList out;
    const qsizetype size = text.size() / count;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = i * size;
        out << text.mid(at, i == count - 1 ? text.size() - at : size);
    }
    return out;
}

inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace bench_assistant
