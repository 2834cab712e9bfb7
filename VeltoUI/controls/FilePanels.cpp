#include "VeltoUI/controls/FilePanels.h"

#include "platform/FileWriteQueue.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPointer>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeView>
#include <QUrl>

#include <vector>

namespace velto::FilePanels {

namespace {

std::vector<QPointer<QFileDialog>>& idle() {
    static std::vector<QPointer<QFileDialog>> panels;
    static const bool cleared = [] {
        // While the application still runs its event loop, not with the statics.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { letGo(); });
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

bool inKeptPanel(QWidget* widget);
QFileDialog* keptPanelOf(QWidget* widget);

// Whom a panel gives the keys back to when it hides, and the folder it shows again. Hidden,
// its model is rooted nowhere: rooted in its last folder it re-read every file there on the
// main thread whenever something changed them (a build, a checkout).
class Keeper : public QObject {
public:
    explicit Keeper(QFileDialog* panel) : QObject(panel), m_panel(panel) {
        setObjectName(QString::fromLatin1(name));
        panel->installEventFilter(this);
    }

    static Keeper* of(QFileDialog* panel) {
        Keeper* keeper = find(panel);
        return keeper ? keeper : new Keeper(panel);
    }

    static Keeper* find(QFileDialog* panel) {
        // Not a Q_OBJECT: found by its name, not by its type.
        return dynamic_cast<Keeper*>(
            panel->findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly));
    }

    /// The window it was last taken for.
    QWidget* window() const { return m_window; }
    /// The folder it showed last, while it is parked; empty otherwise.
    const QString& folder() const { return m_folder; }

    void takenFor(QWidget* parent) {
        QWidget* window = parent ? parent->window() : nullptr;
        QWidget* focus = QApplication::focusWidget();
        if (focus && inKeptPanel(focus)) {
            // A hidden panel's field, left with the keys as it hid: the window that panel
            // was taken for is the one the user left.
            if (!window) {
                window = Keeper::find(keptPanelOf(focus))->window();
            }
            focus = nullptr;
        }
        if (!window || !focus || focus->window() != window) {
            focus = window ? window->focusWidget() : focus;
        }
        m_window = window ? window : (focus ? focus->window() : nullptr);
        m_focus = focus;
        if (m_folder.isEmpty()) {
            return;
        }
        QString folder = m_folder;
        m_folder.clear();
        while (!QDir(folder).exists() && !QDir(folder).isRoot()) {
            folder = QFileInfo(folder).absolutePath();
        }
        if (QFileSystemModel* model = this->model()) {
            // Whatever listed the folder while it was hidden left it marked as read: leaving
            // it as the root marks it unread again.
            const QSignalBlocker quiet(model);
            model->setRootPath(folder);
            model->setRootPath(QString());
        }
        m_panel->setDirectory(folder); // read afresh, and watched again while shown
    }

    // A turn after it finished, once every caller's handler has read its selection.
    void park() {
        QFileSystemModel* model = this->model();
        if (!model || m_panel->isVisible() || !m_folder.isEmpty()) {
            return;
        }
        m_folder = m_panel->directory().absolutePath();
        // Nothing that shows the model asks it to read a folder again while hidden.
        for (QCompleter* completer : m_panel->findChildren<QCompleter*>()) {
            completer->setCompletionPrefix(QString());
        }
        for (QAbstractItemView* view : m_panel->findChildren<QAbstractItemView*>()) {
            if (view->model() == model) {
                view->setRootIndex(QModelIndex());
            }
        }
        // The model drops the watch of the root it leaves: each folder it has read (its
        // last one, those the name field's completion listed) is made the root and left.
        // Turning watching off instead closes the watcher, up to 20 ms on this thread.
        const QSignalBlocker quiet(model); // not the panel's history of folders
        for (const QString& folder : readFolders(*model)) {
            model->setRootPath(folder);
        }
        model->setRootPath(QString());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_panel && event->type() == QEvent::Hide && !event->spontaneous()) {
            giveKeysBack();
        }
        return false;
    }

private:
    static QStringList readFolders(const QFileSystemModel& model) {
        QStringList folders;
        std::vector<QModelIndex> todo{QModelIndex()};
        while (!todo.empty()) {
            const QModelIndex at = todo.back();
            todo.pop_back();
            if (at.isValid() && !model.canFetchMore(at)) {
                folders.append(model.filePath(at)); // read, so watched
            }
            for (int row = 0, rows = model.rowCount(at); row < rows; ++row) {
                const QModelIndex child = model.index(row, 0, at);
                if (model.isDir(child)) {
                    todo.push_back(child);
                }
            }
        }
        return folders;
    }

    QFileSystemModel* model() const { return m_panel->findChild<QFileSystemModel*>(); }

    void giveKeysBack() {
        // A completion list left open keeps the application in popup mode: every key in
        // every window went to the hidden panel's name field.
        for (QCompleter* completer : m_panel->findChildren<QCompleter*>()) {
            if (completer->popup()->isVisible()) {
                completer->popup()->hide();
            }
        }
        QWidget* active = QApplication::activeWindow();
        if (active && active != m_panel && active->isVisible() &&
            active->windowType() != Qt::Popup) {
            return; // the user went on in another window
        }
        if (m_focus && m_focus->isVisible() && m_focus->isEnabled()) {
            m_focus->setFocus(Qt::PopupFocusReason);
        }
        if (m_window && m_window->isVisible()) {
            m_window->activateWindow();
        }
    }

    static constexpr const char* name = "velto.filePanels.keeper";
    QFileDialog* m_panel;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focus;
    QString m_folder;
};

// The kept panel that `widget` is or lies in, none when it is in no kept panel.
QFileDialog* keptPanelOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* panel = qobject_cast<QFileDialog*>(w); panel && Keeper::find(panel)) {
            return panel;
        }
    }
    return nullptr;
}

// Whether `widget` lies in a kept panel that is hidden.
bool inKeptPanel(QWidget* widget) {
    QFileDialog* panel = keptPanelOf(widget);
    return panel && !panel->isVisible();
}

// Where a panel taken for `parent` goes: never into itself or another hidden kept panel. A
// hidden panel can still be the active window a caller asks for (offscreen, or before the
// window manager moves on); made its own parent, Qt looked for its window without end. Such
// a parent stands for the window that panel was taken for.
QWidget* parentFor(QFileDialog* panel, QWidget* parent) {
    for (int hops = 0; parent && hops < 8; ++hops) {
        QFileDialog* kept = keptPanelOf(parent);
        if (!kept || (kept != panel && kept->isVisible())) {
            return parent;
        }
        parent = Keeper::find(kept)->window();
    }
    return nullptr;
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
    parent = parentFor(panel, parent);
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
        // selectFile() of nothing leaves the last question's typed name in the field.
        if (auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->clear();
        }
    }
    panel->setWindowModality(Qt::NonModal); // open() makes it window-modal
    Keeper::of(panel)->takenFor(parent);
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
                    Keeper::of(guarded)->park();
                    idle().push_back(guarded);
                }
            },
            Qt::QueuedConnection);
    });
    return panel;
}

void letGo() {
    std::vector<QPointer<QFileDialog>>& panels = idle();
    QFileDialog* last = nullptr; // the one whose settings a destructor would write last
    for (const QPointer<QFileDialog>& kept : panels) {
        if (kept) {
            last = kept;
        }
    }
    panels.clear();
    if (!last) {
        return;
    }
    // What the dialog's destructor writes, read here (its widgets are this thread's), written
    // on a pool thread.
    QList<std::pair<QString, QVariant>> values;
    if (const auto* splitter = last->findChild<QSplitter*>(QStringLiteral("splitter"));
        splitter && !splitter->sizes().isEmpty()) {
        values.append({QStringLiteral("sidebarWidth"), splitter->sizes().constFirst()});
    }
    if (last->findChild<QWidget*>(QStringLiteral("sidebar"))) {
        values.append({QStringLiteral("shortcuts"), QUrl::toStringList(last->sidebarUrls())});
    }
    if (const auto* tree = last->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        values.append({QStringLiteral("treeViewHeader"), tree->header()->saveState()});
    }
    QStringList history;
    for (const QString& path : last->history()) {
        history.append(QUrl::fromLocalFile(path).toString());
    }
    values.append({QStringLiteral("history"), history});
    const Keeper* keeper = Keeper::find(last);
    const QUrl folder = keeper && !keeper->folder().isEmpty()
                            ? QUrl::fromLocalFile(keeper->folder())
                            : last->directoryUrl();
    values.append({QStringLiteral("lastVisited"), folder.toString()});
    const QMetaEnum modes = QMetaEnum::fromType<QFileDialog::ViewMode>();
    values.append(
        {QStringLiteral("viewMode"), QString::fromLatin1(modes.valueToKey(last->viewMode()))});
    values.append({QStringLiteral("qtVersion"), QStringLiteral(QT_VERSION_STR)});
    FileWriteQueue::shared().enqueue(settingsWriteKey, [values] {
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.beginGroup(QStringLiteral("FileDialog"));
        for (const auto& [key, value] : values) {
            settings.setValue(key, value);
        }
    });
}

void prepare() {
    std::vector<QPointer<QFileDialog>>& panels = idle();
    for (const QPointer<QFileDialog>& kept : panels) {
        if (kept) {
            return;
        }
    }
    auto* panel = new QFileDialog(nullptr, QString());
    if (freshNameFilters().isEmpty()) {
        freshNameFilters() = panel->nameFilters();
    }
    panel->ensurePolished(); // its style and fonts, with its children's
    if (panel->layout()) {
        panel->layout()->activate();
    }
    Keeper::of(panel)->park();
    panels.push_back(panel);
}

} // namespace velto::FilePanels
