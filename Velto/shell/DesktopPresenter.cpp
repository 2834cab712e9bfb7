/*
 * Shows the app model's questions and messages as Qt dialogs. Each dialog call asks m_parentWindow
 * for the current window, builds or takes a dialog and returns after open(), so a file choice
 * comes back later, through `done` in the dialog's finished signal. Cancelling gives `done`
 * nullopt instead of leaving it uncalled, so a caller can rely on an answer once the panel
 * finishes. The file panels come from FilePanels and aren't deleted here, while the message boxes
 * delete themselves on closing.
 */
#include "Velto/shell/DesktopPresenter.h"

#include "VeltoUI/controls/FilePanels.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>

namespace velto {

DesktopPresenter::DesktopPresenter(std::function<QWidget*()> parentWindow)
    : m_parentWindow(std::move(parentWindow)) {}

void DesktopPresenter::chooseFiles(const QString& message, const QStringList& mimeTypes,
                                   std::function<void(std::optional<QStringList>)> done) {
    // A kept panel: one destroyed on close saved Qt's dialog settings on this thread.
    QFileDialog* dialog = FilePanels::take(m_parentWindow ? m_parentWindow() : nullptr, message);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (!mimeTypes.isEmpty()) {
        // One filter per type started on the first (the SQLite3 databases), and neither SQL
        // files nor .db databases were listed.
        dialog->setNameFilters(openFilters(mimeTypes));
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        done(result == QDialog::Accepted ? std::optional(dialog->selectedFiles()) : std::nullopt);
    });
    dialog->open();
}

// Collects the patterns of all types in `every` and the readable filters of the known MIME types
// in `each`. For "*.abc" and a type whose only pattern is *.txt, the result is "All supported
// files (*.abc *.txt)" followed by that type's own filter. A name the MIME database doesn't know
// adds nothing.
QStringList DesktopPresenter::openFilters(const QStringList& contentTypes) {
    const QMimeDatabase mime;
    QStringList every;
    QStringList each;
    for (const QString& type : contentTypes) {
        QStringList patterns;
        if (type.startsWith(QStringLiteral("*."))) {
            patterns = {type};
        } else if (const QMimeType known = mime.mimeTypeForName(type); known.isValid()) {
            patterns = known.globPatterns();
            // A type without patterns would make a filter that matches no file, and two names for
            // one type would list its filter twice.
            if (!patterns.isEmpty() && !each.contains(known.filterString())) {
                each.append(known.filterString());
            }
        }
        for (const QString& pattern : std::as_const(patterns)) {
            if (!every.contains(pattern)) {
                every.append(pattern);
            }
        }
    }
    if (every.isEmpty()) {
        return {};
    }
    // A lone "*.ext" has no entry in `each`, so it goes on to the combined line below.
    if (contentTypes.size() == 1 && each.size() == 1) {
        return each;
    }
    return QStringList{QStringLiteral("All supported files (") + every.join(u' ') +
                       QLatin1Char(')')} +
           each;
}

void DesktopPresenter::chooseNewFile(const QString& proposedName, const QString& message,
                                     const QStringList& mimeTypes,
                                     std::function<void(std::optional<QString>)> done) {
    QFileDialog* dialog = FilePanels::take(m_parentWindow ? m_parentWindow() : nullptr, message);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(proposedName);
    if (!mimeTypes.isEmpty()) {
        dialog->setMimeTypeFilters(mimeTypes);
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        // An accepted panel can still have an empty selection; first() needs at least one entry,
        // so that case counts as cancelled.
        done(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.first())
                                                             : std::nullopt);
    });
    dialog->open();
}

void DesktopPresenter::showAlert(const QString& message, const QString& informativeText) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Velto"), message,
                                QMessageBox::Ok, m_parentWindow ? m_parentWindow() : nullptr);
    // open() returns at once and no pointer to the box is kept, so the box has to free itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(informativeText);
    box->open();
}

void DesktopPresenter::showError(const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velto"), message,
                                QMessageBox::Ok, m_parentWindow ? m_parentWindow() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void DesktopPresenter::beep() {
    QApplication::beep();
}

void DesktopPresenter::noteRecentDocument(const QString&) {
    // The desktop keeps its own recent files from the file chooser; nothing to add.
}

} // namespace velto
