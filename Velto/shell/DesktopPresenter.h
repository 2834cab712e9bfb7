#pragma once

#include "Velto/app/AppPresenter.h"

#include <functional>

class QWidget;

namespace velto {

/// The app model's panels and alerts as Qt dialogs, each opened window-modal (or
/// application-modal without a window) with open(), never exec().
class DesktopPresenter : public AppPresenter {
public:
    /// `parentWindow` gives the window a panel belongs to (the active one), or null.
    explicit DesktopPresenter(std::function<QWidget*()> parentWindow);

    void chooseFiles(const QString& message, const QStringList& mimeTypes,
                     std::function<void(std::optional<QStringList>)> done) override;
    void chooseNewFile(const QString& proposedName, const QString& message,
                       const QStringList& mimeTypes,
                       std::function<void(std::optional<QString>)> done) override;
    void showAlert(const QString& message, const QString& informativeText) override;
    void showError(const QString& message) override;
    void beep() override;
    void noteRecentDocument(const QString& path) override;

    /// An open panel's name filters for its content types (MIME type names, or "*.ext" for
    /// an extension the platform knows no type for): first one that lists every file the
    /// panel opens, as a panel that allows several types offers them together, then each
    /// type's own. One type alone is its own filter.
    static QStringList openFilters(const QStringList& contentTypes);

private:
    std::function<QWidget*()> m_parentWindow;
};

} // namespace velto
