#pragma once

#include <QMainWindow>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace velto {

class AppModel;
class ConnectionEditor;
class ConnectionOutline;
class ImportReviewSheet;
class SecretCallStop;
class UserDefaults;
class WelcomeActionRow;
class WelcomeModel;

/// The window shown at launch: the hero column (icon, name, tagline, four actions, the
/// version line) beside the connection list panel (search, sort and folders, the outline),
/// or the empty state when nothing is saved. It shows the model's editor, import review,
/// deletion confirmation, error alert and the store's load notice as sheets, and opens
/// dropped SQLite files.
class WelcomeWindow : public QMainWindow {
    Q_OBJECT
public:
    /// `openWindow` opens an application window by id ("shortcuts", "whatsNew").
    WelcomeWindow(AppModel& app, UserDefaults& defaults,
                  std::function<void(const QString&)> openWindow, QWidget* parent = nullptr);
    ~WelcomeWindow() override;

    WelcomeModel& model() const { return *m_model; }
    /// The connection list; null until there is something to list or the window has painted.
    ConnectionOutline* outline() const { return m_outline; }
    /// The version line: "Version 1.0 · libpq 15.8 · SQLite 3.40.1". Each library's part
    /// waits for the library, which is opened after the window's first paint, not at start.
    static QString versionLine(const QString& appVersion, std::optional<int> libpqVersion,
                               const std::optional<QString>& sqliteVersion);
    bool showsEmptyState() const;
    ConnectionEditor* editor() const;
    ImportReviewSheet* importSheet() const;
    /// Pops up the import menu at the pointer.
    void showImportMenu();
    /// Runs one source: reads the file and shows the review sheet or the message.
    void importFromTablePlus();
    void importEnvFile();
    void importPasswordFile();
    void importServiceFile();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* makeHero();
    /// The hero column as wide as its rows' fixed texts need, in the fonts they are shown in.
    void fitHero();
    QWidget* makePanel();
    void makeList();
    QWidget* makeEmptyState();
    void setContentHeight(int height);
    void refreshVersionLine();
    void refreshList();
    void refreshClipboard();
    void showEditor();
    /// The keyring's answer for the editor's password field.
    void showEditorPassword();
    /// Follows a save the editor started: when it waits for the keyring, the editor says so
    /// and its Cancel stops it; the editor hears when it ended.
    void followSave(QPointer<ConnectionEditor> editor, QCoro::Task<void> saving,
                    std::shared_ptr<SecretCallStop> stop);
    void showImport();
    void showDeletion();
    void showError();
    void showStoreNotice();

    AppModel& m_app;
    WelcomeModel* m_model = nullptr;
    QStackedWidget* m_panel = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_sortButton = nullptr;
    ConnectionOutline* m_outline = nullptr;
    WelcomeActionRow* m_clipboardRow = nullptr;
    WelcomeActionRow* m_importRow = nullptr;
    QWidget* m_hero = nullptr;
    QLabel* m_version = nullptr;
    bool m_painted = false;
    bool m_placed = false;
    QPointer<ConnectionEditor> m_editor;
    QPointer<ImportReviewSheet> m_importSheet;
    bool m_refreshing = false;
};

} // namespace velto
