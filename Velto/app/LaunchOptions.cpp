/*
 * Turns a map of argument keys and values into one LaunchOptions value. parse() fetches its values
 * through text(), directly or by way of flag(), flagOn() and number(), so a missing key takes the
 * same route for each kind of option. A connection text that holds a password is diverted into a
 * refusal message and goes no further. current() runs parse() once over the process's arguments
 * and then hands out the same value. usage() and mayCarryAPIKey() depend on none of this state.
 */
#include "Velto/app/LaunchOptions.h"

#include "ClientCore/TextTrimming.h"
#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "platform/LocalFile.h"
#include "platform/NumberText.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace velto {

namespace {

using Args = QMap<QString, QString>;

// A query file is text for an editor; anything bigger is not read at all.
constexpr qint64 kMaxQueryFileBytes = 64 * 1024 * 1024;

// Folds "absent" into false, for switches where the two mean the same. VeltoInspector goes through
// flag() directly, as it must keep them apart.
bool flagOn(const QString& key, const Args& args) {
    return LaunchOptions::flag(key, args).value_or(false);
}

// A missing key and a text that yields no number both come back absent, so one value_or() in
// parse() covers the two cases.
std::optional<double> number(const QString& key, const Args& args) {
    const auto t = LaunchOptions::text(key, args);
    if (!t) {
        return std::nullopt;
    }
    return NumberText::parseDouble(*t);
}

// A relative path is resolved against the folder that is current at this call, so the stored
// option doesn't shift if the process changes folder later. With /home/u current, "shots/../out"
// becomes /home/u/out.
std::optional<QString> absolutePath(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    // An empty path names the current folder, as the file-URL initialiser has it.
    return QDir::cleanPath(
        QFileInfo(text->isEmpty() ? QStringLiteral(".") : *text).absoluteFilePath());
}

// Absent for a file that can't be read and for one that isn't valid UTF-8; parse() then falls back
// to VeltoQuery. An empty file that reads well is a present, empty text, and so still wins over
// VeltoQuery.
std::optional<QString> readQueryFile(const QString& path) {
    const LocalFile::Read read = LocalFile::read(path, kMaxQueryFileBytes);
    if (read.outcome != LocalFile::Outcome::ok) {
        return std::nullopt;
    }
    const QByteArray& bytes = read.bytes;
    // Stateless makes a sequence cut off at the end of the bytes an error; a stateful decoder
    // would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is assigned to a QString, so hasError() has something
    // to report only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Decides in parse() whether the text becomes autoconnectURL or only sets autoconnectRefusal.
bool carriesPassword(const QString& text) {
    // A file path carries none; anything else is read the way the welcome window reads it.
    if (text.startsWith(u'/')) {
        return false;
    }
    try {
        const ParsedConnection parsed = ConnectionString::parse(text);
        return parsed.password.has_value();
    } catch (const std::exception&) {
        // Unreadable text: the welcome window reports it when it tries to connect. Look for
        // an obvious "user:password@" or "password=" anyway, so a typo never lets one by.
        static const QRegularExpression pattern(
            QStringLiteral(
                R"(^[A-Za-z][A-Za-z0-9+.\-]*://[^/?#@]*:[^/?#@]*@|\b(password|pwd)\s*=)"),
            QRegularExpression::CaseInsensitiveOption);
        return pattern.match(text).hasMatch();
    }
}

} // namespace

// A key with an empty value gives a present, empty text, not an absent one. Callers for which
// emptiness matters test for it themselves, as absolutePath() does.
std::optional<QString> LaunchOptions::text(const QString& key, const Args& args) {
    const auto it = args.constFind(key);
    if (it == args.cend()) {
        return std::nullopt;
    }
    return *it;
}

// The text isn't trimmed, and any other word counts as a given "no": "on" yields false, not
// absent.
std::optional<bool> LaunchOptions::flag(const QString& key, const Args& args) {
    const auto t = text(key, args);
    if (!t) {
        return std::nullopt;
    }
    const QString lower = t->toLower();
    return lower == u"yes" || lower == u"true" || lower == u"1";
}

// Judges the written host and resolves no name, so a name other than "localhost" gets false even
// if it points to 127.0.0.1.
bool LaunchOptions::mayCarryAPIKey(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // inet_aton/inet_pton rather than QHostAddress: QtNetwork is not loaded at start.
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    // Unlike inet_pton, inet_aton also takes short forms: "127.1" is 127.0.0.1.
    if (::inet_aton(text.constData(), &v4) != 0) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            return v6.s6_addr[12] == 127;
        }
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

QString LaunchOptions::usage() {
    struct Option {
        const char* key;
        const char* value;
    };
    // parse() doesn't consult this table: a new option needs both an entry here and a line there.
    static const Option options[] = {
        {"VeltoAutoconnect", "a connection string, or an SQLite file path starting with /"},
        {"VeltoAutoconnectDelay", "seconds before connecting"},
        {"VeltoOpen", "tables to open, comma-separated (schema.table or table)"},
        {"VeltoOpenDelay", "seconds before opening them"},
        {"VeltoSelectTab", "the number of the tab to select, from 0"},
        {"VeltoInspector", "yes or no: show the inspector"},
        {"VeltoMode", "structure: show the selected table's structure"},
        {"VeltoFocus", "row,column of the cell to focus"},
        {"VeltoDemoEdits", "yes: make sample edits in the selected table"},
        {"VeltoQuery", "the text of a new query tab"},
        {"VeltoQueryFile", "a file whose text the new query tab takes"},
        {"VeltoRunQuery", "yes: run that query"},
        {"VeltoDemoComplete", "yes: open completion at the end of the query"},
        {"VeltoExplain", "yes: explain the query"},
        {"VeltoPalette", "yes: open the command palette"},
        {"VeltoMonitor", "yes: open the activity monitor"},
        {"VeltoAssistant", "a question for the SQL assistant"},
        {"VeltoAssistantSend", "yes: send it"},
        {"VeltoAssistantFix", "yes: ask the assistant to fix the query"},
        {"VeltoAssistantExplain", "yes: ask the assistant to explain the query"},
        {"VeltoAssistantPreview", "yes: show the assistant's preview"},
        {"VeltoClaudeURL", "the assistant's address (the API key goes to a loopback one only)"},
        {"VeltoSettings", "the settings tab to open"},
        {"VeltoShortcuts", "yes: open the Keyboard Shortcuts window"},
        {"VeltoWhatsNew", "yes: open the What’s New window"},
        {"VeltoTips", "a tips setting for this run"},
        {"VeltoCheckForUpdates", "yes: check for updates at launch"},
        {"VeltoAppearance", "light or dark"},
        {"VeltoConnectionsFile", "the connections file to use instead of the saved one"},
        {"VeltoSnapshotDir", "a folder for pictures of the windows"},
        {"VeltoSnapshotDelay", "seconds before the pictures (3)"},
        {"VeltoSnapshotExit", "yes: quit once they are taken"},
        {"VeltoReloadAfter", "seconds after which the table reloads"},
    };
    QString text = QStringLiteral(
        "Usage: velto [FILE…] [--sample] [-OPTION VALUE…]\n"
        "\n"
        "Opens each FILE: an SQLite database in a window of its own, an SQL file in a query "
        "tab.\n"
        "  --sample  open the bundled Music Store database\n"
        "\n"
        "Launch options, each a key after a dash followed by its value, put the app into a "
        "prepared state:\n");
    // The longest key sets the column, so the table is walked twice. At 21 characters it makes a
    // column of 23, and "VeltoMode" with its 9 is followed by 14 spaces.
    qsizetype width = 0;
    for (const Option& option : options) {
        width = std::max(width, qsizetype(std::strlen(option.key)));
    }
    for (const Option& option : options) {
        // The keys must stay ASCII, as strlen() counted bytes for the width; the values may hold
        // other characters and are read as UTF-8.
        text += QStringLiteral("  -") + QString::fromLatin1(option.key).leftJustified(width + 2) +
                QString::fromUtf8(option.value) + u'\n';
    }
    return text;
}

LaunchOptions LaunchOptions::parse(const Args& args) {
    LaunchOptions o;

    // At most one of autoconnectURL and autoconnectRefusal is set, and neither when the key is
    // missing.
    if (auto url = text(QStringLiteral("VeltoAutoconnect"), args)) {
        if (carriesPassword(*url)) {
            o.autoconnectRefusal = QStringLiteral(
                "The connection given with VeltoAutoconnect contains a password, so Velto "
                "didn’t use it. Other users of this computer can read a command line: leave "
                "the password out, and Velto asks for it or takes it from the keyring.");
        } else {
            o.autoconnectURL = std::move(url);
        }
    }

    if (auto list = text(QStringLiteral("VeltoOpen"), args)) {
        for (const QString& piece : list->split(u',', Qt::SkipEmptyParts)) {
            // Trimming each piece lets the list be written with spaces: "public.a, b" gives
            // "public.a" and "b".
            o.openTables << trimmingEnds(piece, isSpaceSeparatorOrTab).toString();
        }
    }
    o.openDelay = number(QStringLiteral("VeltoOpenDelay"), args).value_or(0);
    o.autoconnectDelay = number(QStringLiteral("VeltoAutoconnectDelay"), args).value_or(0);
    if (auto t = text(QStringLiteral("VeltoSelectTab"), args)) {
        o.selectTab = NumberText::parseInteger(*t);
    }
    o.inspector = flag(QStringLiteral("VeltoInspector"), args);
    o.snapshotDirectory = absolutePath(text(QStringLiteral("VeltoSnapshotDir"), args));
    // The default of 3 also stands in the member's initialiser and in the text of usage(); the
    // three must agree.
    o.snapshotDelay = number(QStringLiteral("VeltoSnapshotDelay"), args).value_or(3);
    o.snapshotExit = flagOn(QStringLiteral("VeltoSnapshotExit"), args);
    o.appearance = text(QStringLiteral("VeltoAppearance"), args);
    o.connectionsFile = absolutePath(text(QStringLiteral("VeltoConnectionsFile"), args));
    // Kept optional, as 0 would be a real delay and couldn't also mean that no reload was asked
    // for.
    o.reloadAfter = number(QStringLiteral("VeltoReloadAfter"), args);
    o.mode = text(QStringLiteral("VeltoMode"), args);
    o.demoEdits = flagOn(QStringLiteral("VeltoDemoEdits"), args);

    if (auto path = text(QStringLiteral("VeltoQueryFile"), args)) {
        o.query = readQueryFile(*path);
    }
    // Tests for absence, not emptiness: the inline text counts only when no file was named or the
    // named one gave no text.
    if (!o.query) {
        o.query = text(QStringLiteral("VeltoQuery"), args);
    }

    o.runQuery = flagOn(QStringLiteral("VeltoRunQuery"), args);
    o.demoComplete = flagOn(QStringLiteral("VeltoDemoComplete"), args);
    o.palette = flagOn(QStringLiteral("VeltoPalette"), args);
    o.explain = flagOn(QStringLiteral("VeltoExplain"), args);
    o.monitor = flagOn(QStringLiteral("VeltoMonitor"), args);

    if (auto t = text(QStringLiteral("VeltoFocus"), args)) {
        QList<std::int64_t> numbers;
        for (const QString& piece : t->split(u',', Qt::SkipEmptyParts)) {
            if (auto n = NumberText::parseInteger(piece)) {
                numbers << *n;
            }
        }
        // Pieces that aren't integers were dropped above, so the count decides: "3,4" focuses row
        // 3, column 4, while "3", "3,x" and "1,2,3" leave the focus absent.
        if (numbers.size() == 2) {
            o.focus = std::pair{numbers[0], numbers[1]};
        }
    }

    if (auto t = text(QStringLiteral("VeltoClaudeURL"), args)) {
        // StrictMode refuses a malformed address where the default mode would try to repair it.
        // Any valid address is kept, loopback or not; whether the key may go there is the separate
        // question mayCarryAPIKey() answers.
        QUrl url(*t, QUrl::StrictMode);
        if (url.isValid() && !t->isEmpty()) {
            o.claudeURL = url;
        }
    }
    o.assistantPrompt = text(QStringLiteral("VeltoAssistant"), args);
    o.assistantSend = flagOn(QStringLiteral("VeltoAssistantSend"), args);
    o.assistantFix = flagOn(QStringLiteral("VeltoAssistantFix"), args);
    o.assistantExplain = flagOn(QStringLiteral("VeltoAssistantExplain"), args);
    o.assistantPreview = flagOn(QStringLiteral("VeltoAssistantPreview"), args);
    o.settingsTab = text(QStringLiteral("VeltoSettings"), args);
    o.checkForUpdates = flagOn(QStringLiteral("VeltoCheckForUpdates"), args);
    // The key alone counts, whatever its value and whether or not an option reads it:
    // "-VeltoPalette no" sets this too. A key that begins with "velto" in lower case doesn't.
    for (auto it = args.cbegin(); it != args.cend(); ++it) {
        if (it.key().startsWith(QStringLiteral("Velto"), Qt::CaseSensitive)) {
            o.isAutomated = true;
            break;
        }
    }
    o.tips = text(QStringLiteral("VeltoTips"), args);
    o.whatsNew = flagOn(QStringLiteral("VeltoWhatsNew"), args);
    o.shortcuts = flagOn(QStringLiteral("VeltoShortcuts"), args);
    return o;
}

// The first call does the work, reading the query file and resolving relative paths against the
// folder current at that moment. Nothing changes the value afterwards, so readers need no lock.
const LaunchOptions& LaunchOptions::current() {
    static std::once_flag once;
    static LaunchOptions options;
    std::call_once(once, [] { options = parse(UserDefaults::standard().arguments()); });
    return options;
}

} // namespace velto
