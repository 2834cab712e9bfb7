#pragma once

// What the pending-changes view tests share: where their pictures go, and whether a
// label's message can be read whole.

#include "VeltoUI/style/ClampedLabel.h"

#include <QDir>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace velto::test {

/// Grabs the widget into build/…/snapshots/pending/<name>.png; false when it can't be saved.
inline bool saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(VELTO_SNAPSHOT_DIR);
    QDir().mkpath(dir);
    return widget.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

/// Whether every label in `widget` shows its whole text, or shows it cut with "…" and has the
/// rest in its tooltip; the names of the labels that do neither.
inline QStringList unreadableLabels(QWidget& widget) {
    QStringList out;
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&widget) || label->text().size() < 2) {
            continue;
        }
        const QRect area = label->contentsRect();
        bool readable = false;
        if (auto* clamped = qobject_cast<ClampedLabel*>(label)) {
            const QStringList lines = clamped->shownLines();
            readable = label->height() >= clamped->heightForWidth(label->width()) &&
                       (!clamped->isCut() || (lines.last().endsWith(QChar(0x2026)) &&
                                              label->toolTip() == label->text()));
        } else if (label->wordWrap()) {
            readable = label->heightForWidth(area.width()) <= area.height();
        } else {
            readable = label->fontMetrics().horizontalAdvance(label->text()) <= area.width();
        }
        if (!readable) {
            out.append(label->text().left(40));
        }
    }
    return out;
}

} // namespace velto::test
