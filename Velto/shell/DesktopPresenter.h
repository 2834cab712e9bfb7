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

private:
    std::function<QWidget*()> m_parentWindow;
};

} // namespace velto
