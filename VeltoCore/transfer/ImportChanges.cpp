/*
 * Counts what a transfer changed or dropped and turns the counts into one line of text for the
 * user. The tallies are filled through add while rows pass; summary then reads them, leaves out
 * whatever stayed at zero and writes numbers in the default locale. isEmpty and summary look at
 * the same fields, so a new kind of change has to be added to both.
 */
#include "VeltoCore/transfer/ImportChanges.h"

#include <QLocale>
#include <QStringList>

namespace velto {

void ImportChanges::Tally::add(std::optional<int64_t> line, int64_t n) {
    count += n;
    if (line && lines.size() < kLines && !lines.contains(*line)) {
        lines.append(*line);
    }
}

// documents and firstWarning are not asked, since they only shape the wording of something counted
// elsewhere.
bool ImportChanges::isEmpty() const {
    return replaced.count == 0 && extraFields.count == 0 && missingFields.count == 0 &&
           warnings.count == 0 && fieldsLeftOut.count == 0 && !unclosedQuoteLine &&
           !loadDataRefused;
}

namespace {

QString counted(int64_t n, const char* one, const char* many) {
    return QLocale().toString(qlonglong(n)) + u' ' + QString::fromUtf8(n == 1 ? one : many);
}

// "line 7", "lines 4, 9, 12" and "lines 4, 9, 12, …" when there were more.
QString linesText(const ImportChanges::Tally& t) {
    if (t.lines.isEmpty()) {
        return {};
    }
    QStringList numbers;
    for (int64_t line : t.lines) {
        numbers << QLocale().toString(qlonglong(line));
    }
    QString text =
        (t.lines.size() == 1 && t.count == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) +
        numbers.join(QStringLiteral(", "));
    if (t.count > t.lines.size()) {
        text += QStringLiteral(", …");
    }
    return text;
}

} // namespace

QString ImportChanges::summary() const {
    QStringList parts;
    if (replaced.count > 0) {
        QString lines = linesText(replaced);
        parts << counted(replaced.count, "value replaced", "values replaced") +
                     QStringLiteral(" (invalid UTF-8") +
                     (lines.isEmpty() ? QString() : QStringLiteral(", ") + lines) + u')';
    }
    const auto rows = [&parts](const Tally& t, const char* one, const char* many) {
        if (t.count == 0) {
            return;
        }
        const QString lines = linesText(t);
        parts << counted(t.count, one, many) +
                     (lines.isEmpty() ? QString() : QStringLiteral(" (") + lines + u')');
    };
    rows(extraFields, "row had extra fields, dropped", "rows had extra fields, dropped");
    if (documents) {
        rows(missingFields, "row had too few fields, left out",
             "rows had too few fields, left out");
    } else {
        rows(missingFields, "row had too few fields, filled with NULL",
             "rows had too few fields, filled with NULL");
    }
    rows(fieldsLeftOut, "document had fields outside the columns, left out",
         "documents had fields outside the columns, left out");
    if (warnings.count > 0) {
        const QString lines = linesText(warnings);
        QString text = counted(warnings.count, "server warning", "server warnings");
        if (!lines.isEmpty() || !firstWarning.isEmpty()) {
            text += QStringLiteral(" (") + lines +
                    (lines.isEmpty() || firstWarning.isEmpty() ? QString() : QStringLiteral(": ")) +
                    firstWarning + u')';
        }
        parts << text;
    }
    if (unclosedQuoteLine) {
        parts << QString::fromUtf8("the file ended inside the quoted field that begins on line "
                                   "%1: its value runs to the end of the file")
                     .arg(QLocale().toString(qlonglong(*unclosedQuoteLine)));
    }
    if (loadDataRefused) {
        parts << QString::fromUtf8("the server refused LOAD DATA LOCAL INFILE (local_infile is "
                                   "off), so the rows went as INSERT statements");
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace velto
