#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velto {

/// The panels, alerts and sounds that the app model asks for; the application's windows
/// implement it, tests script it. Every call returns at once; completions run later on the
/// main thread.
class AppPresenter {
public:
    virtual ~AppPresenter() = default;
    /// An open panel allowing several files of the content types, each a MIME type name or
    /// "*.ext" for an extension the platform knows no type for; it lists the files of every
    /// type together first. Done gets the chosen paths, or none when cancelled.
    virtual void chooseFiles(const QString& message, const QStringList& mimeTypes,
                             std::function<void(std::optional<QStringList>)> done) = 0;
    /// A save panel; done gets the chosen path, or none when cancelled.
    virtual void chooseNewFile(const QString& proposedName, const QString& message,
                               const QStringList& mimeTypes,
                               std::function<void(std::optional<QString>)> done) = 0;
    /// A modal message with an informative text and one button.
    virtual void showAlert(const QString& message, const QString& informativeText) = 0;
    /// A modal presentation of a failure.
    virtual void showError(const QString& message) = 0;
    /// The warning sound.
    virtual void beep() = 0;
    /// Lists the file among the desktop's recent documents.
    virtual void noteRecentDocument(const QString& path) = 0;
};

} // namespace velto
