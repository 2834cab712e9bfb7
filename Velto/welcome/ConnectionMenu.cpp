#include "Velto/welcome/ConnectionMenu.h"

#include "Velto/app/AppModel.h"
#include "Velto/welcome/WelcomeModel.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/style/Palette.h"

#include <QMenu>
#include <QPalette>
#include <QSet>

namespace velto {

ContextMenuEntry ContextMenuEntry::item(QString title, std::function<void()> action) {
    ContextMenuEntry entry;
    entry.title = std::move(title);
    entry.action = std::move(action);
    return entry;
}

ContextMenuEntry ContextMenuEntry::divider() {
    ContextMenuEntry entry;
    entry.separator = true;
    return entry;
}

namespace ConnectionMenu {

namespace {

QList<ContextMenuEntry> folderMenu(WelcomeModel& model, const ConnectionFolder& folder) {
    WelcomeModel* m = &model;
    const QUuid id = folder.id;
    ContextMenuEntry remove =
        ContextMenuEntry::item(QStringLiteral("Delete Folder"), [m, id] { m->deleteFolder(id); });
    remove.toolTip = QStringLiteral("Its connections stay, outside any folder.");
    return {
        ContextMenuEntry::item(QStringLiteral("Rename"), [m, id] { m->beginRenamingFolder(id); }),
        ContextMenuEntry::item(QStringLiteral("New Folder"), [m] { m->newFolder({}); }),
        ContextMenuEntry::divider(), remove};
}

QList<ContextMenuEntry> moveToFolderMenu(WelcomeModel& model,
                                         const QList<ConnectionProfile>& selected,
                                         const QList<QUuid>& ids) {
    WelcomeModel* m = &model;
    // Folder ids as text, the empty text for none.
    QSet<QString> folders;
    for (const ConnectionProfile& p : selected) {
        folders.insert(p.folderID ? p.folderID->toString() : QString());
    }
    QList<ContextMenuEntry> out;
    ContextMenuEntry none =
        ContextMenuEntry::item(QStringLiteral("No Folder"), [m, ids] { m->removeFromFolder(ids); });
    none.checked = folders == QSet<QString>{QString()};
    out << none;
    const auto& storeFolders = model.app().store().folders();
    if (!storeFolders.isEmpty()) {
        out << ContextMenuEntry::divider();
    }
    for (const ConnectionFolder& folder : storeFolders) {
        const QUuid id = folder.id;
        ContextMenuEntry entry =
            ContextMenuEntry::item(folder.name, [m, ids, id] { m->moveToFolder(ids, id); });
        entry.checked = folders == QSet<QString>{id.toString()};
        out << entry;
    }
    out << ContextMenuEntry::divider();
    const QString title = ids.size() == 1
                              ? QStringLiteral("New Folder")
                              : QStringLiteral("New Folder with %1 Connections").arg(ids.size());
    out << ContextMenuEntry::item(title, [m, ids] { m->newFolder(ids); });
    return out;
}

QList<ContextMenuEntry> colorMenu(WelcomeModel& model, const QList<ConnectionProfile>& selected,
                                  const QList<QUuid>& ids) {
    WelcomeModel* m = &model;
    // Colours by case, -1 for none.
    QSet<int> colors;
    for (const ConnectionProfile& p : selected) {
        colors.insert(p.color ? int(ConnectionColor::Case(*p.color)) : -1);
    }
    const QColor secondary = Palette::secondary(QPalette());
    ContextMenuEntry environment = ContextMenuEntry::item(
        QStringLiteral("Environment’s Color"), [m, ids] { m->setColor(ids, std::nullopt); });
    environment.dot = environmentStyle(selected.first().environment, secondary).color;
    environment.checked = colors == QSet<int>{-1};
    QList<ContextMenuEntry> out{environment, ContextMenuEntry::divider()};
    for (const ConnectionColor color : ConnectionColor::allCases()) {
        QString title = color.rawValue();
        title[0] = title[0].toUpper();
        ContextMenuEntry entry =
            ContextMenuEntry::item(title, [m, ids, color] { m->setColor(ids, color); });
        entry.dot = displayColor(color);
        entry.checked = colors == QSet<int>{int(ConnectionColor::Case(color))};
        out << entry;
    }
    return out;
}

} // namespace

QList<ContextMenuEntry> entries(WelcomeModel& model, const ConnectionListItemPtr& clicked,
                                const Actions& actions) {
    WelcomeModel* m = &model;
    if (clicked) {
        if (const auto folder = clicked->folder()) {
            return folderMenu(model, *folder);
        }
    }
    const QList<ConnectionProfile> selected = model.selectedProfiles();
    if (selected.isEmpty() || !clicked || !clicked->profile()) {
        return {ContextMenuEntry::item(QStringLiteral("New Folder"), [m] { m->newFolder({}); })};
    }
    QList<QUuid> ids;
    bool allFavorite = true;
    for (const ConnectionProfile& p : selected) {
        ids << p.id;
        allFavorite = allFavorite && p.isFavorite();
    }
    const bool one = selected.size() == 1;
    const ConnectionProfile first = selected.first();

    QList<ContextMenuEntry> out;
    if (one) {
        out << ContextMenuEntry::item(QStringLiteral("Connect"), [m, first] { m->open(first); })
            << ContextMenuEntry::item(QStringLiteral("Edit…"), [m, first] { m->edit(first); })
            << ContextMenuEntry::item(QStringLiteral("Duplicate"),
                                      [m, first] { m->duplicate(first); })
            << ContextMenuEntry::divider();
    }
    out << ContextMenuEntry::item(allFavorite ? QStringLiteral("Remove from Favorites")
                                              : QStringLiteral("Add to Favorites"),
                                  [m, ids, allFavorite] { m->toggleFavorite(ids, allFavorite); });
    ContextMenuEntry move;
    move.title = QStringLiteral("Move to Folder");
    move.submenu = moveToFolderMenu(model, selected, ids);
    ContextMenuEntry color;
    color.title = QStringLiteral("Color");
    color.submenu = colorMenu(model, selected, ids);
    out << move << color << ContextMenuEntry::divider();

    const bool sqlite = first.engine() == DatabaseEngine::sqlite;
    if (one && sqlite && first.filePath) {
        const QString path = *first.filePath;
        const auto reveal = actions.revealFile;
        out << ContextMenuEntry::item(QStringLiteral("Show in Files"), [reveal, path] {
            if (reveal) {
                reveal(path);
            }
        }) << ContextMenuEntry::divider();
    }
    if (one && !sqlite) {
        const auto copy = actions.copyURL;
        out << ContextMenuEntry::item(QStringLiteral("Copy Connection URL"), [copy, first] {
            if (copy) {
                copy(first);
            }
        }) << ContextMenuEntry::divider();
    }
    const QString deleteTitle = one ? QStringLiteral("Delete…")
                                    : QStringLiteral("Delete %1 Connections…").arg(selected.size());
    out << ContextMenuEntry::item(deleteTitle, [m, selected] { m->confirmDelete(selected); });
    return out;
}

QStringList titles(const QList<ContextMenuEntry>& entries) {
    QStringList out;
    for (const ContextMenuEntry& entry : entries) {
        if (entry.separator) {
            out << QStringLiteral("-");
            continue;
        }
        QString title = (entry.checked ? QStringLiteral("✓") : QString()) + entry.title;
        if (!entry.submenu.isEmpty()) {
            title += u'>' + titles(entry.submenu).join(u'|');
        }
        out << title;
    }
    return out;
}

QMenu* toMenu(const QList<ContextMenuEntry>& entries, QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const ContextMenuEntry& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        if (!entry.submenu.isEmpty()) {
            QMenu* sub = toMenu(entry.submenu, menu);
            sub->setTitle(entry.title);
            menu->addMenu(sub);
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        if (entry.dot) {
            action->setIcon(QIcon(colorDot(*entry.dot)));
        }
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (!entry.toolTip.isEmpty()) {
            action->setToolTip(entry.toolTip);
            menu->setToolTipsVisible(true);
        }
        const auto run = entry.action;
        QObject::connect(action, &QAction::triggered, menu, [run] {
            if (run) {
                run();
            }
        });
    }
    return menu;
}

} // namespace ConnectionMenu

} // namespace velto
