// The tree's layering, read from the #include lines of every source file.
//
// Every area sits on one row of the table below, lowest first. A file may include its own
// area and areas on lower rows, nothing else: two areas on one row stay apart, so no two
// areas can include each other, directly or round a circle. An area is the longest folder
// of the table that holds the file (its detail/ folders belong to it). Test code (tests/
// folders, testsupport/, bench/) may include anything, but no product file includes test code.
// A new area gets its row here when it is made.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

const std::vector<QStringList> kRows = {
    // The ground floor, the stand-ins for the desktop's services, and the askpass helper,
    // which shares no code with the rest.
    {"ClientCore", "platform", "velto_askpass"},
    // The SQL text toolkit, the transport and the engine clients with their protocol cores.
    {"sql", "transport", "PGClient", "SQLiteClient", "MongoClient/bson", "RedisClient/protocol"},
    {"sql/analysis", "MySQLClient", "MSSQLClient", "MongoClient/auth", "MongoClient/dns",
     "MongoClient/shell", "MongoClient/wire", "RedisClient/cluster"},
    {"MongoClient/connection", "RedisClient"},
    // Core services.
    {"VeltoCore/jsonfields", "VeltoCore/valuetext", "VeltoCore/sqlite", "VeltoCore/plans",
     "VeltoCore/savedqueries"},
    {"VeltoCore/ssh"},
    {"VeltoCore/connections"},
    {"VeltoCore/connectionstrings", "VeltoCore/catalog"},
    {"VeltoCore/changes", "VeltoCore/completion", "VeltoCore/history", "VeltoCore/rowformats",
     "VeltoCore/structure"},
    {"VeltoCore/tablequery"},
    {"VeltoCore/session"},
    // Roles, accounts and the server monitors read and change the server through the session.
    {"VeltoCore/roles", "VeltoCore/accounts", "VeltoCore/monitor"},
    {"VeltoCore/schemadiff", "VeltoCore/diagram", "VeltoCore/connectiontest", "VeltoCore/assistant",
     "VeltoCore/transfer", "VeltoCore/tools"},
    {"VeltoCore/health"},
    // The pictures drawn as the program was built, which the widgets look in first.
    {"VeltoUI/predrawn"},
    // Reusable widgets.
    {"VeltoUI/symbols", "VeltoUI/tags"},
    // The app's colours, text styles and shared small widgets.
    {"VeltoUI/style"},
    {"VeltoUI/grid", "VeltoUI/menus", "VeltoUI/states", "VeltoUI/editor", "VeltoUI/controls"},
    // The pending-changes views show values and SQL as the grid and the editor do.
    {"VeltoUI/pending", "VeltoUI/connections"},
    // The pictures drawn as the program is built, by the widgets' own code.
    {"VeltoUI/art"},
    // The application.
    {"Velto/app"},
    // The update checks and release notes, the diagnostic reports and the feature tips: the
    // settings window and the shell offer them.
    {"Velto/updates", "Velto/diagnostics", "Velto/tips"},
    // The monitor's models and views: a running query tab shows who holds its lock.
    {"Velto/monitor"},
    {"Velto/editing", "Velto/assistant", "Velto/transfer"},
    {"Velto/welcome", "Velto/query"},
    // The diagram's and the roles' models and views: a workspace tab holds the model.
    {"Velto/diagram", "Velto/roles"},
    {"Velto/workspace"},
    // The table tab (TableTab) makes the structure model of its structure mode.
    {"Velto/structure"},
    {"Velto/table", "Velto/compare", "Velto/backup", "Velto/settings"},
    {"Velto/inspector"},
    {"Velto/shell"},
    {"bench"},
};

struct Area {
    QString name;
    int row = 0;
};

std::optional<Area> areaOf(const QString& path) {
    std::optional<Area> best;
    for (int row = 0; row < int(kRows.size()); ++row) {
        for (const QString& name : kRows[size_t(row)]) {
            if (path.startsWith(name + QLatin1Char('/')) &&
                (!best || name.size() > best->name.size())) {
                best = Area{name, row};
            }
        }
    }
    return best;
}

bool isTestCode(const QString& path) {
    // Benchmarks ship nothing and may drive the tests' scripted peers.
    return path.startsWith(u"testsupport/") || path.contains(u"/tests/") ||
           path.startsWith(u"tests/") || path.startsWith(u"bench/");
}

// Every .h and .cpp below the root, as root-relative paths; build folders and hidden
// folders are not source.
QStringList sourceFiles(const QDir& root) {
    QStringList files;
    for (const QFileInfo& top : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (top.fileName().startsWith(u"build")) {
            continue;
        }
        QDirIterator it(top.filePath(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << root.relativeFilePath(it.next());
        }
    }
    files.sort();
    return files;
}

// The root-relative path an include line names, tried beside the file first; none for
// what the tree does not hold (Qt, the standard library, generated files).
std::optional<QString> resolve(const QDir& root, const QString& file, const QString& name) {
    const QString beside = QDir::cleanPath(QFileInfo(file).path() + QLatin1Char('/') + name);
    if (QFileInfo::exists(root.filePath(beside))) {
        return beside;
    }
    if (QFileInfo::exists(root.filePath(name))) {
        return QDir::cleanPath(name);
    }
    return std::nullopt;
}

QStringList problemsOf(const QDir& root, const QString& file) {
    QStringList problems;
    const bool testCode = isTestCode(file);
    const std::optional<Area> from = areaOf(file);
    if (!from && !testCode) {
        return {file + QStringLiteral(" is in no area: give its folder a row in the layer table")};
    }
    QFile source(root.filePath(file));
    if (!source.open(QIODevice::ReadOnly)) {
        return {file + QStringLiteral(" cannot be read")};
    }
    static const QRegularExpression include(
        QString::fromLatin1(R"re(^\s*#\s*include\s+"([^"]+)")re"));
    const QStringList lines = QString::fromUtf8(source.readAll()).split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = include.match(lines[i]);
        if (!m.hasMatch() || testCode) {
            continue;
        }
        const std::optional<QString> target = resolve(root, file, m.captured(1));
        if (!target) {
            continue;
        }
        const QString where = QStringLiteral("%1:%2 includes %3").arg(file).arg(i + 1).arg(*target);
        if (isTestCode(*target)) {
            problems << where + QStringLiteral(": product code includes test code");
            continue;
        }
        const std::optional<Area> to = areaOf(*target);
        if (!to) {
            problems << where + QStringLiteral(", which is in no area");
        } else if (to->name != from->name && to->row >= from->row) {
            problems << where + QStringLiteral(": %1 (row %2) may include only areas on rows "
                                               "below it, and %3 is on row %4")
                                    .arg(from->name)
                                    .arg(from->row)
                                    .arg(to->name)
                                    .arg(to->row);
        }
    }
    return problems;
}

TEST(Layering, EveryIncludeGoesToItsOwnAreaOrALowerRow) {
    const QDir root(QStringLiteral(VELTO_SOURCE_DIR));
    const QStringList files = sourceFiles(root);
    ASSERT_GT(files.size(), 100) << "no source found under " << VELTO_SOURCE_DIR;
    QStringList problems;
    for (const QString& file : files) {
        problems << problemsOf(root, file);
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

TEST(Layering, EveryAreaHasOneRow) {
    QStringList seen;
    for (const QStringList& row : kRows) {
        for (const QString& name : row) {
            EXPECT_FALSE(seen.contains(name)) << name.toStdString() << " is on two rows";
            seen << name;
        }
    }
}

} // namespace
