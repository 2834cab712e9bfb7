#include "VeltoUI/style/SheetFit.h"

#include "VeltoUI/style/ScreenRoom.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

namespace velto::SheetFit {

namespace {

class Filter final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::ShowToParent && type != QEvent::Resize) ||
            !watched->isWidgetType()) {
            return false;
        }
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow()) {
            return false;
        }
        if (type == QEvent::Resize) {
            // A shown sheet that grew (its layout took a chosen file's preview) kept its top
            // where it stood and put its buttons below the screen's edge: fitted again once
            // this resize has ended.
            if (dialog->isVisible()) {
                QPointer<QDialog> grown(dialog);
                QMetaObject::invokeMethod(
                    this,
                    [grown] {
                        if (grown && grown->isVisible()) {
                            fitShown(*grown);
                        }
                    },
                    Qt::QueuedConnection);
            }
            return false;
        }
        if (type == QEvent::Show) {
            // Show reaches a window before the window system maps it: the cut is never seen.
            fit(*dialog);
        } else {
            // After the dialog's own show has placed it, by a guess at its frame that can
            // leave its edge a few pixels past the screen's.
            keepOnScreen(*dialog, false);
        }
        return false;
    }
};

} // namespace

void fit(QDialog& dialog) {
    // Not yet mapped, the dialog's own frame is a guess (the window it opens over helps make
    // it): once framed it is fitted again, by its own. Only the size now: the dialog's own
    // show, after this filter, centres it over its window, unless something placed it (a move
    // now would count as that).
    const QWidget* over = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    fitOnScreen(dialog, dialog.size(), over);
}

void fitShown(QDialog& dialog) {
    const QRect room = roomOnScreen(dialog);
    if (room.isEmpty() || room.contains(dialog.geometry())) {
        return;
    }
    // Cut what the room can't hold (a layout that can't be smaller keeps its least size),
    // then onto the screen.
    const QSize cut = dialog.size().boundedTo(room.size());
    if (cut != dialog.size()) {
        dialog.resize(cut);
    }
    keepOnScreen(dialog, false);
}

void install() {
    static Filter* filter = nullptr;
    if (filter) {
        return;
    }
    filter = new Filter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace velto::SheetFit
