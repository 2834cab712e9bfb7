/*
 * Builds the words of the workspace dialogs from a connection profile or a query's name, and turns
 * the text typed into the go-to-row field into a number. The functions keep no state and can be
 * called in any order.
 */
#include "Velto/workspace/WorkspaceDialogTexts.h"

namespace velto::WorkspaceDialogTexts {

// Signs, separators and letters are dropped rather than refused: "1,234" gives 1234, "-5" gives 5
// and "row" gives empty. "½" is a number to Unicode, so it is kept and then makes the result
// invalid.
std::pair<RowParse, qint64> parseRow(const QString& typed) {
    QString kept;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        char32_t c = typed.at(i).unicode();
        qsizetype width = 1;
        if (typed.at(i).isHighSurrogate() && i + 1 < typed.size()) {
            c = QChar::surrogateToUcs4(typed.at(i), typed.at(i + 1));
            width = 2;
        }
        if (QChar::isNumber(c)) {
            kept += typed.mid(i, width);
        }
        // The loop adds one itself, so this skips just the second half of a surrogate pair.
        i += width - 1;
    }
    if (kept.isEmpty()) {
        return {RowParse::empty, 0};
    }
    for (const QChar c : kept) {
        if (c < '0' || c > '9') {
            return {RowParse::invalid, 0};
        }
    }
    bool ok = false;
    // Digits alone can still fail here: 9223372036854775808 is one above the largest qint64 and
    // gives invalid.
    const qint64 n = kept.toLongLong(&ok, 10);
    return ok ? std::pair{RowParse::number, n} : std::pair{RowParse::invalid, qint64(0)};
}

QString commitTitle(const ConnectionProfile& profile) {
    return QStringLiteral("Commit the transaction on ") + profile.environment.title().toUpper() +
           '?';
}

QString commitButton(const ConnectionProfile& profile) {
    return QStringLiteral("Commit to ") + profile.environment.title();
}

QString commitMessage(const ConnectionProfile& profile) {
    QString message = QStringLiteral("Everything run in this transaction becomes permanent on ") +
                      profile.displayName() + '.';
    if (profile.engine() == DatabaseEngine::redis) {
        // A MULTI has run nothing yet: what EXEC does is said beside the question's words.
        message += QStringLiteral(" EXEC runs the commands queued in it.");
    }
    return message;
}

QString unlockTitle(const ConnectionProfile& profile) {
    return QStringLiteral("Allow changes to ") + profile.displayName() + '?';
}

QString unlockMessage(const ConnectionProfile& profile) {
    if (profile.environment == ConnectionEnvironment::none) {
        return QStringLiteral("It will lock again automatically.");
    }
    return QStringLiteral("This is a ") + profile.environment.title().toLower() +
           QStringLiteral(" connection. It will lock again automatically.");
}

QString deleteQueryTitle(const QString& name) {
    return QStringLiteral("Delete the saved query “") + name + QStringLiteral("”?");
}

} // namespace velto::WorkspaceDialogTexts
