#pragma once

// The content of the "What’s New in Velto" window: the app's icon and the title over one
// section per release of the notes (newest first), and "Continue", which closes the window.

#include "Velto/updates/ReleaseNotes.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace velto {

class WhatsNewView : public QWidget {
    Q_OBJECT
public:
    /// A view of `notes` 500 wide and 700 high, or less high where its window's screen has
    /// less room (the notes scroll); `dismiss` closes its window.
    WhatsNewView(const std::vector<ReleaseNotes>& notes, std::function<void()> dismiss,
                 QWidget* parent = nullptr);

    QSize sizeHint() const override { return {500, 700}; }

    /// The header's version line: "Version 1.10 · Title"; empty without notes.
    static QString versionLine(const std::vector<ReleaseNotes>& notes);
    /// An item's tile: the symbol in white on a rounded square of the tint, `size` points.
    static QPixmap symbolTile(const QString& symbol, const QColor& tint, int size);
};

} // namespace velto
