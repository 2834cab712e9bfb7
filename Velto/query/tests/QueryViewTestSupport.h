#pragma once

// What the query view tests share: the stores a view needs, in a temporary folder.

#include "Velto/app/DisplaySettings.h"
#include "Velto/query/QueryViewEnvironment.h"

#include "VeltoCore/history/QueryHistory.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QStyle>
#include <QTemporaryDir>

namespace velto::test {

/// Defaults, display settings and a history file of one test.
struct ViewStores {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("defaults.json")};
    DisplaySettings display{defaults};
    QueryHistory history{dir.filePath("history.sqlite")};
    QueryViewEnvironment environment() { return {defaults, display, history}; }
};

/// Where a view test keeps its picture: build/…/bin/snapshots/<name>.png.
inline QString snapshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

/// The narrowest a query tab gets: the workspace window's 900-point minimum less the least
/// the catalog (220) and the inspector (260) keep, and the two split handles between them.
inline int narrowestTabWidth() {
    return 900 - 220 - 260 - 2 * QApplication::style()->pixelMetric(QStyle::PM_SplitterWidth);
}

} // namespace velto::test
