#pragma once

// The root view of one workspace window: the toolbar; the catalog sidebar beside the
// detail (environment strip, tab strip, the selected tab's page or the empty workspace
// page, the floating connection and transaction banners) and the inspector column; the
// command palette over everything while it is open; and the window's dialogs, each shown
// while its model property is set and clearing it when it closes. Registers its strip
// with the tab drag controller while shown, follows catalog reloads, and opens SQL and
// SQLite files dropped onto it.

#include "Velto/workspace/CommandPalette.h"
#include "Velto/workspace/TabContentFactory.h"
#include "VeltoCore/structure/SchemaAction.h"
#include "VeltoCore/tools/BackupRequest.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QSplitter;

class QDialog;

namespace velto {

class CatalogSidebar;
class CommandPalette;
class ConnectionBanner;
class DeferralClock;
class EmptyWorkspacePage;
class EnvironmentStrip;
class RenameQuerySheet;
class TabBarLayout;
class TabStrip;
class TransactionNoticeBanner;
class WorkspaceModel;
class WorkspaceTab;
class WorkspaceToolbar;
struct CatalogRelation;

class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    WorkspaceView(WorkspaceModel& model, QWidget* parent = nullptr);
    /// With the pages of the tabs and the clock of the banners' waits given.
    WorkspaceView(WorkspaceModel& model, TabContentFactory content, DeferralClock& clock,
                  QWidget* parent = nullptr);
    ~WorkspaceView() override;

    WorkspaceModel& model() const { return m_model; }
    /// The window's menu dispatcher, which the palette runs commands through.
    /// The toolbar's Export button runs through it too.
    void setCommandRunner(std::function<void(const QString&)> run);
    /// The menu bar's view of the window (the focused tab's too), which the palette lists
    /// the enabled commands of.
    void setCommandFocus(std::function<CommandFocus()> focus) { m_commandFocus = std::move(focus); }
    void setTabContentFactory(TabContentFactory factory);
    /// Makes the confirmation sheet of a schema action (the area above the workspace has
    /// it); without one a pending action is dropped, as nothing could show it.
    using SchemaSheetFactory =
        std::function<QDialog*(WorkspaceModel&, const SchemaAction&, QWidget* parent)>;
    void setSchemaSheetFactory(SchemaSheetFactory factory) { m_schemaSheet = std::move(factory); }
    /// Makes the new-table sheet shown while the model is creating a table.
    using NewTableSheetFactory = std::function<QDialog*(WorkspaceModel&, QWidget* parent)>;
    void setNewTableSheetFactory(NewTableSheetFactory factory) {
        m_newTableSheet = std::move(factory);
    }
    /// Make the backup sheet of a request and the restore sheet (the area above the
    /// workspace has them); without one the request is dropped.
    using BackupSheetFactory =
        std::function<QDialog*(WorkspaceModel&, const BackupRequest&, QWidget* parent)>;
    void setBackupSheetFactory(BackupSheetFactory factory) { m_backupSheet = std::move(factory); }
    using RestoreSheetFactory = std::function<QDialog*(WorkspaceModel&, QWidget* parent)>;
    void setRestoreSheetFactory(RestoreSheetFactory factory) {
        m_restoreSheet = std::move(factory);
    }
    /// Puts the inspector panel in the inspector column (the view takes it), in place of
    /// the "No Selection" label; it follows the toggle as the column does.
    void setInspector(QWidget* inspector);

    WorkspaceToolbar* toolbar() const { return m_toolbar; }
    QWidget* inspector() const { return m_inspector; }
    TabStrip* tabStrip() const { return m_strip; }
    CatalogSidebar* sidebar() const { return m_sidebar; }
    EnvironmentStrip* environmentStrip() const { return m_environment; }
    /// The page shown while no tab is; null until it was first needed.
    EmptyWorkspacePage* emptyPage() const { return m_empty; }
    ConnectionBanner* connectionBanner() const { return m_connectionBanner; }
    TransactionNoticeBanner* transactionBanner() const { return m_transactionBanner; }
    CommandPalette* palette() const { return m_palette; }
    QWidget* contentPage() const { return m_page; }
    QWidget* detailArea() const { return m_detail; }
    const std::shared_ptr<TabBarLayout>& tabLayout() const { return m_tabLayout; }
    /// The dialog shown for a model property now, if any.
    QWidget* openDialog() const { return m_dialog; }

    /// The parts of the window that F6 and Shift+F6 move the keys between, in reading order.
    enum class Pane { toolbar, sidebar, tabStrip, page, inspector };
    /// Moves the keys to the next pane (`step` 1) or the one before (-1) of those shown with a
    /// control to take them, round the window; from outside every pane to the first or the
    /// last. A pane gets them back where they were in it last, else at its first control: the
    /// tab strip at the selected tab, the page where a tab change puts them. Nothing moves
    /// while the palette is open (its field keeps the keys, as a sheet would).
    void focusPane(int step);
    /// The pane that holds the window's keys, if any; the pane of a widget.
    std::optional<Pane> focusedPane() const;
    std::optional<Pane> paneOf(const QWidget* widget) const;
    QWidget* paneWidget(Pane pane) const;

    /// A table tab of the relation (the preview unless permanent); where table tabs have no
    /// view, a permanent opening shows a query on it instead.
    void openRelation(const CatalogRelation& relation, bool permanent = false);
    /// A query tab that reads the relation's first rows.
    void openQueryOn(const CatalogRelation& relation);
    /// The drop of file paths: SQL files open in query tabs, SQLite databases in their own
    /// windows; false when none was kept.
    bool dropFiles(const QStringList& paths);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Tab and Shift+Tab go through the panes in the order they are on screen (see Pane), each
    /// pane's controls in their own order: Qt's order is the order the widgets were made in,
    /// and a page made after the inspector, or a part made in it later, came after it.
    bool focusNextPrevChild(bool next) override;

private:
    void showSelectedTab();
    void followPalette();
    /// Moves the keyboard focus into the selected tab's content unless it is there already
    /// (or in another window): after a tab change, a palette command, a bar that went. With
    /// `unlessInTabStrip`, keys that are on the tab strip stay there.
    void focusPage(bool unlessInTabStrip = false);
    /// Gives the keys to the page (the empty page's first row) while no shown control of the
    /// window has them: a new window, a connect that took the card with the keys away.
    void focusStart();
    /// Where the keys go in a pane (see focusPane); none when it isn't shown or has no control.
    QWidget* paneTarget(Pane pane) const;
    void placeOverlays();
    void setStarterText();
    void connectDialogs();
    void present(QWidget* dialog, std::function<void()> clear);
    void showAlert(const QString& title, const QString& text, std::function<void()> clear);

    WorkspaceModel& m_model;
    TabContentFactory m_content;
    SchemaSheetFactory m_schemaSheet;
    NewTableSheetFactory m_newTableSheet;
    BackupSheetFactory m_backupSheet;
    RestoreSheetFactory m_restoreSheet;
    DeferralClock& m_clock;
    std::shared_ptr<TabBarLayout> m_tabLayout;
    std::function<void(const QString&)> m_runCommand;
    std::function<CommandFocus()> m_commandFocus;
    WorkspaceToolbar* m_toolbar;
    QSplitter* m_split;
    CatalogSidebar* m_sidebar;
    QWidget* m_detail;
    EnvironmentStrip* m_environment;
    TabStrip* m_strip;
    QWidget* m_contentHost;
    EmptyWorkspacePage* m_empty = nullptr;
    QPointer<QWidget> m_page;
    std::shared_ptr<WorkspaceTab> m_pageTab;
    /// The pages made so far, by tab: a tab's view keeps its state (undo, scroll position,
    /// selection) while another tab is in front. Each holds its tab, which its view reads.
    struct Page {
        std::shared_ptr<WorkspaceTab> tab;
        QPointer<QWidget> widget;
    };
    QList<Page> m_pages;
    /// Where the keys were in each page, so that going back to its tab puts them there.
    QHash<const QWidget*, QPointer<QWidget>> m_pageFocus;
    /// Where the keys were last in each pane but the page.
    std::array<QPointer<QWidget>, 5> m_paneFocus;
    QWidget* m_banners;
    // The band's room once a notice has shown: kept while notices come and go.
    int m_keptBand = 0;
    ConnectionBanner* m_connectionBanner;
    TransactionNoticeBanner* m_transactionBanner;
    QWidget* m_inspector;
    QWidget* m_dim;
    QPointer<CommandPalette> m_palette;
    QPointer<QWidget> m_dialog;
    QString m_goToRowText;
};

} // namespace velto
