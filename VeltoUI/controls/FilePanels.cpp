#include "VeltoUI/controls/FilePanels.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

#include <vector>

namespace velto::FilePanels {

namespace {

std::vector<QPointer<QFileDialog>>& idle() {
    static std::vector<QPointer<QFileDialog>> panels;
    static const bool cleared = [] {
        // Destroyed while the application still runs its event loop, not with the statics.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            for (QPointer<QFileDialog>& panel : panels) {
                delete panel.data();
            }
            panels.clear();
        });
        return true;
    }();
    (void)cleared;
    return panels;
}

// A new dialog's name filters, read from the first one made (a dialog made only to read
// them would save the settings as it went).
QStringList& freshNameFilters() {
    static QStringList filters;
    return filters;
}

// What a caller may have connected to; the dialog's own workings connect its children.
void dropConnections(QFileDialog* panel) {
    QObject::disconnect(panel, &QDialog::finished, nullptr, nullptr);
    QObject::disconnect(panel, &QDialog::accepted, nullptr, nullptr);
    QObject::disconnect(panel, &QDialog::rejected, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::fileSelected, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::filesSelected, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::urlSelected, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::urlsSelected, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::currentChanged, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::currentUrlChanged, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::directoryEntered, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::directoryUrlEntered, nullptr, nullptr);
    QObject::disconnect(panel, &QFileDialog::filterSelected, nullptr, nullptr);
}

} // namespace

QFileDialog* take(QWidget* parent, const QString& caption) {
    std::vector<QPointer<QFileDialog>>& panels = idle();
    QFileDialog* panel = nullptr;
    while (!panel && !panels.empty()) {
        panel = panels.back().data();
        panels.pop_back();
        if (panel && panel->isVisible()) {
            panel = nullptr; // shown again by its last caller: still theirs
        }
    }
    if (!panel) {
        panel = new QFileDialog(parent, caption);
        if (freshNameFilters().isEmpty()) {
            freshNameFilters() = panel->nameFilters();
        }
    } else {
        panel->setParent(parent, panel->windowFlags());
        panel->setWindowTitle(caption);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        panel->setFileMode(QFileDialog::AnyFile);
        panel->setOptions({});
        // An empty list would leave the last call's filter on the folder's files.
        const QStringList& filters = freshNameFilters();
        panel->setNameFilters(filters.isEmpty() ? QStringList{QFileDialog::tr("All Files (*)")}
                                                : filters);
        panel->setDefaultSuffix(QString());
        panel->selectFile(QString());
    }
    panel->setWindowModality(Qt::NonModal); // open() makes it window-modal
    QPointer<QFileDialog> guarded(panel);
    QObject::connect(panel, &QDialog::finished, panel, [guarded] {
        if (!guarded) {
            return;
        }
        guarded->setParent(nullptr, guarded->windowFlags());
        // The callers' handlers of this finish still run: their connections go a turn later.
        QMetaObject::invokeMethod(
            guarded.data(),
            [guarded] {
                if (guarded && !guarded->isVisible()) {
                    dropConnections(guarded);
                    idle().push_back(guarded);
                }
            },
            Qt::QueuedConnection);
    });
    return panel;
}

} // namespace velto::FilePanels
