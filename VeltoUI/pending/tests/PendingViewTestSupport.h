#pragma once

// What the pending-changes view tests share: where their pictures go.

#include <QDir>
#include <QString>
#include <QWidget>

namespace velto::test {

/// Grabs the widget into build/…/snapshots/pending/<name>.png; false when it can't be saved.
inline bool saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(VELTO_SNAPSHOT_DIR);
    QDir().mkpath(dir);
    return widget.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace velto::test
