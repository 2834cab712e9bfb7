#include "Velto/welcome/WelcomeWindow.h"
#include "VeltoUI/style/StyleWidgets.h"

#include "PGClient/LibpqLibrary.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "Velto/app/AppModel.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/welcome/ConnectionDeletion.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/welcome/ConnectionImport.h"
#include "Velto/welcome/ConnectionMenu.h"
#include "Velto/welcome/ConnectionURL.h"
#include "Velto/welcome/ImportReview.h"
#include "Velto/welcome/WelcomeModel.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/connections/ConnectionListContent.h"
#include "VeltoUI/connections/ConnectionOutline.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "VeltoUI/predrawn/PreDrawn.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/QuestionBox.h"
#include "VeltoUI/style/ScreenRoom.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

// Six engine tiles fanned out like cards, the middle ones on top. The tiles are drawn once
// into an image that later paints copy: the whole window paints again as it turns active,
// just after it first shows, and each tile's translucent shadow and gradient are fills that
// Qt hands to pool threads in strips and waits for.
class EngineFan : public QWidget {
public:
    explicit EngineFan(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(EngineTile::fanSize());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal ratio = devicePixelRatioF();
        if (m_tiles.isNull() || m_tiles.devicePixelRatio() != ratio) {
            // The fan drawn as the program was built, when that was in this font at this
            // ratio: drawing it cost more than all the window's text before its first frame.
            m_tiles = PreDrawn::find(EngineTile::fanKey(), ratio);
            if (m_tiles.isNull()) {
                m_tiles = EngineTile::fanImage(ratio);
            }
        }
        QPainter(this).drawImage(QPointF(0, 0), m_tiles);
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // The marks are set in the application's font.
        if (event->type() == QEvent::FontChange) {
            m_tiles = QImage();
        }
    }

private:
    QImage m_tiles;
};

// The list panel's background: the window's base colour at 55 % in a rounded rectangle. It
// sits on the window's own background, so it is filled with the opaque colour that the
// translucent one gives there, blended by the same painter: Qt hands a translucent fill this
// tall to pool threads in strips and waits for them, on every paint of the window.
class RoundedPanel : public QWidget {
public:
    using QWidget::QWidget;

    static QColor fillOver(const QColor& window, const QColor& base) {
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        pixel.fill(window);
        QPainter(&pixel).fillRect(pixel.rect(), Palette::withAlpha(base, 0.55));
        return pixel.pixelColor(0, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fillOver(palette().color(QPalette::Window), palette().color(QPalette::Base)));
        p.drawRoundedRect(QRectF(rect()), 22, 22);
    }
};

// A window-modal alert with one OK button; `closed` runs once it is dismissed.
void openWarning(QWidget* parent, const QString& name, const QString& text, const QString& detail,
                 std::function<void()> closed) {
    auto* box = questionBox(QMessageBox::Warning, text, detail, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, parent, std::move(closed));
    box->open();
}

// The content's height, and its height while the editor shows.
constexpr int kListHeight = 540;
constexpr int kEditorHeight = 780;

QLabel* secondaryLabel(const QString& text, bool tertiary = false) {
    auto* label = new QLabel(text);
    Palette::tint(*label, tertiary ? Palette::tertiary(*label) : Palette::secondary(*label));
    return label;
}

} // namespace

WelcomeWindow::WelcomeWindow(AppModel& app, UserDefaults& defaults,
                             std::function<void(const QString&)> openWindow, QWidget* parent)
    : QMainWindow(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Welcome to Velto"));
    m_model = new WelcomeModel(app, defaults, std::move(openWindow), this);

    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeHero());
    auto* panelBox = new QWidget;
    auto* panelMargins = new QVBoxLayout(panelBox);
    panelMargins->setContentsMargins(10, 10, 10, 10);
    auto* rounded = new RoundedPanel;
    auto* inside = new QVBoxLayout(rounded);
    inside->setContentsMargins(6, 6, 6, 6);
    inside->addWidget(makePanel());
    panelMargins->addWidget(rounded);
    row->addWidget(panelBox, 1);
    setCentralWidget(central);
    setContentHeight(kListHeight);
    setAcceptDrops(true);

    ConnectionStore& store = m_app.store();
    connect(&store, &ConnectionStore::profilesChanged, this, [this] { refreshList(); });
    connect(&store, &ConnectionStore::foldersChanged, this, [this] { refreshList(); });
    for (auto signal : {&WelcomeModel::searchChanged, &WelcomeModel::selectionChanged,
                        &WelcomeModel::sortChanged, &WelcomeModel::renamingFolderChanged}) {
        connect(m_model, signal, this, [this] { refreshList(); });
    }
    connect(m_model, &WelcomeModel::clipboardURLChanged, this, [this] { refreshClipboard(); });
    connect(m_model, &WelcomeModel::editingChanged, this, [this] { showEditor(); });
    connect(m_model, &WelcomeModel::editorPasswordRead, this, [this] { showEditorPassword(); });
    connect(m_model, &WelcomeModel::importingChanged, this, [this] { showImport(); });
    connect(m_model, &WelcomeModel::deletingChanged, this, [this] { showDeletion(); });
    connect(m_model, &WelcomeModel::errorChanged, this, [this] { showError(); });
    connect(m_model, &WelcomeModel::storeNoticeChanged, this, [this] { showStoreNotice(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) {
            // Reading the clipboard waits for the display's answer, which comes only once the
            // display has taken in what was just painted (milliseconds after a window's first
            // paint, in the same pass): it gets a pass of its own. A window closed by then (a
            // file opened at launch closes it as its connection window comes to front) reads
            // nothing: it reads the clipboard again when it shows.
            runInPassOfItsOwn(this, [this] {
                if (isVisible()) {
                    m_model->refreshClipboardURL(QGuiApplication::clipboard()->text());
                }
            });
        }
    });
    // Ctrl+N and Ctrl+O are the window's menu commands; the clipboard row has its own key.
    auto* paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), this);
    connect(paste, &QShortcut::activated, this,
            [this] { m_model->connectFromClipboard(QGuiApplication::clipboard()->text()); });
    refreshList();
    refreshClipboard();
}

WelcomeWindow::~WelcomeWindow() = default;

void WelcomeWindow::setContentHeight(int height) {
    // The content is 860 wide at most; the window's own menu bar comes on top of it. Grown for the
    // editor it stops at the screen's free height: a screen shorter than the grown window
    // lost the editor's buttons below its bottom edge.
    const int bar = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    if (height > kListHeight) {
        height = std::max(kListHeight, std::min(height, roomOnScreen(*this).height() - bar));
    }
    // 860 wide where the screen has the room; an 800 px screen cut its right edge off.
    const int width = std::min(860, roomOnScreen(*this).width());
    centralWidget()->setFixedSize(width, height);
    setFixedSize(width, height + bar);
    if (m_placed) {
        // Grown for the editor, the window kept its top and reached below the screen.
        keepOnScreen(*this, false);
    }
}

ConnectionEditor* WelcomeWindow::editor() const {
    return m_editor;
}

ImportReviewSheet* WelcomeWindow::importSheet() const {
    return m_importSheet;
}

QString WelcomeWindow::versionLine(const QString& appVersion, std::optional<int> libpqVersion,
                                   const std::optional<QString>& sqliteVersion) {
    QString line = QStringLiteral("Version ") + appVersion;
    if (libpqVersion) {
        line += QStringLiteral(" · libpq ") + QString::number(*libpqVersion / 10000) + u'.' +
                QString::number(*libpqVersion % 100);
    }
    if (sqliteVersion) {
        line += QStringLiteral(" · SQLite ") + *sqliteVersion;
    }
    return line;
}

void WelcomeWindow::refreshVersionLine() {
    m_version->setText(versionLine(qApp->applicationVersion(), libpq::loadedVersion(),
                                   SQLiteConnection::loadedLibraryVersion()));
}

void WelcomeWindow::fitHero() {
    // The column holds its rows' fixed texts whole: beside the Linux names of their keys
    // ("Shift+Ctrl+V") the schemes were cut to "postgres:/…godb://, …" at 300 points. A
    // clipboard URL may still be cut in the middle.
    m_clipboardRow->setTexts(WelcomeModel::urlRowTitle(), WelcomeModel::urlRowDetail());
    int widest = 0;
    for (auto* action : m_hero->findChildren<WelcomeActionRow*>()) {
        widest = std::max(widest, action->naturalWidth());
    }
    // Back to what the clipboard holds, with the row's access key.
    refreshClipboard();
    m_hero->setFixedWidth(std::max(300, widest + 40));
}

QWidget* WelcomeWindow::makeHero() {
    auto* hero = new QWidget;
    hero->setFixedWidth(300);
    auto* column = new QVBoxLayout(hero);
    // The action rows reach 10 beyond the column's text on both sides: the column is padded
    // 20 and its other parts 10 more.
    column->setContentsMargins(20, 46, 20, 22);
    column->setSpacing(0);
    column->addStretch(1);

    auto* glyph = new QLabel;
    glyph->setPixmap(SymbolIcon::appMark(WelcomeActionRow::welcomeMarkSize));
    glyph->setFixedSize(WelcomeActionRow::welcomeMarkSize + 10, WelcomeActionRow::welcomeMarkSize);
    glyph->setContentsMargins(10, 0, 0, 0);
    column->addWidget(glyph);
    column->addSpacing(14);
    auto* name = new QLabel(QStringLiteral("Velto"));
    QFont big = name->font();
    big.setPointSizeF(21);
    big.setWeight(QFont::Bold);
    name->setFont(big);
    name->setContentsMargins(10, 0, 10, 0);
    column->addWidget(name);
    column->addSpacing(2);
    auto* tagline = secondaryLabel(QStringLiteral("PostgreSQL, MySQL, SQL Server,\nSQLite, MongoDB "
                                                  "and Redis,\nin one Linux app."));
    tagline->setContentsMargins(10, 0, 10, 0);
    column->addWidget(tagline);
    column->addSpacing(30);

    struct Row {
        QColor tint;
        QString shortcut;
        std::function<void()> run;
    };
    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    rows->setContentsMargins(0, 0, 0, 0);
    const QColor accent = palette().color(QPalette::Highlight);
    const Row defs[] = {
        {accent, QStringLiteral("Ctrl+N"), [this] { m_model->newConnection(); }},
        {QColor::fromRgbF(0.11f, 0.6f, 0.56f), QStringLiteral("Ctrl+O"),
         [this] { m_app.showOpenPanel(nullptr); }},
        {displayColor(ConnectionColor::indigo), QStringLiteral("Shift+Ctrl+V"),
         [this] { m_model->connectFromClipboard(QGuiApplication::clipboard()->text()); }},
        {displayColor(ConnectionColor::gray), QString(), [this] { showImportMenu(); }},
    };
    // Access keys of their own: the rows have no button text for the window's rule to mark.
    const QString titles[] = {QStringLiteral("&New Connection…"),
                              QStringLiteral("&Open SQLite File…"), QString(),
                              QStringLiteral("&Import Connections")};
    const QString details[] = {QStringLiteral("Any of six databases"),
                               QStringLiteral("Opens it right away"), QString(),
                               QStringLiteral("TablePlus, .env, ~/.pgpass")};
    for (int i = 0; i < 4; ++i) {
        auto* action = new WelcomeActionRow(
            titles[i], details[i], QString::fromLatin1(WelcomeActionRow::welcomeSymbols[size_t(i)]),
            defs[i].tint, defs[i].shortcut, hero);
        action->setObjectName(QStringLiteral("action%1").arg(i + 1));
        connect(action, &QPushButton::clicked, this, defs[i].run);
        rows->addWidget(action);
        if (i == 2) {
            m_clipboardRow = action;
        } else if (i == 3) {
            m_importRow = action;
        }
    }
    m_hero = hero;
    column->addLayout(rows);
    column->addSpacing(20);
    column->addStretch(1);
    auto* version = secondaryLabel(QString(), true);
    version->setObjectName(QStringLiteral("version"));
    m_version = version;
    refreshVersionLine();
    QFont tiny = version->font();
    tiny.setPointSizeF(tiny.pointSizeF() - 2);
    version->setFont(tiny);
    version->setContentsMargins(10, 0, 10, 0);
    column->addWidget(version);
    return hero;
}

QWidget* WelcomeWindow::makePanel() {
    m_panel = new QStackedWidget;
    m_panel->setObjectName(QStringLiteral("panel"));
    m_panel->addWidget(makeEmptyState());
    return m_panel;
}

void WelcomeWindow::makeList() {
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 20, 16, 8);
    header->setSpacing(8);
    m_search = searchField(QStringLiteral("Search connections"), nullptr);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFixedHeight(32);
    connect(m_search, &QLineEdit::textEdited, m_model, &WelcomeModel::setSearch);
    // Return in the search opens the selected connection, or the only one that matches.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_outline) {
            m_outline->openSelectedOrOnlyMatch();
        }
    });
    header->addWidget(m_search, 1);
    m_sortButton = new QToolButton;
    m_sortButton->setObjectName(QStringLiteral("sortAndFolders"));
    m_sortButton->setText(QStringLiteral("☰"));
    m_sortButton->setAccessibleName(QStringLiteral("Sort and Folders"));
    m_sortButton->setToolTip(QStringLiteral("Sort connections or add a folder"));
    m_sortButton->setPopupMode(QToolButton::InstantPopup);
    m_sortButton->setFixedSize(32, 32);
    auto* menu = new QMenu(m_sortButton);
    menu->addSection(QStringLiteral("Sort By"));
    auto* group = new QActionGroup(menu);
    for (const ConnectionSort sort : ConnectionSort::allCases()) {
        QAction* action = menu->addAction(sort.title());
        action->setCheckable(true);
        action->setData(sort.rawValue());
        group->addAction(action);
        connect(action, &QAction::triggered, m_model, [this, sort] { m_model->setSort(sort); });
    }
    connect(menu, &QMenu::aboutToShow, menu, [this, group] {
        for (QAction* action : group->actions()) {
            action->setChecked(action->data().toString() == m_model->sort().rawValue());
        }
    });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("New Folder")), &QAction::triggered, m_model,
            [this] { m_model->newFolder({}); });
    m_sortButton->setMenu(menu);
    header->addWidget(m_sortButton);
    column->addLayout(header);

    m_outline = new ConnectionOutline(m_app.store());
    m_outline->selectionChanged = [this](QSet<QUuid> ids) {
        m_model->setSelection(std::move(ids));
    };
    m_outline->renameTaken = [this] { m_model->endRenamingFolder(); };
    m_outline->onOpen = [this](QUuid id) {
        if (const auto profile = m_app.store().profile(id)) {
            m_model->open(*profile);
        }
    };
    m_outline->onDelete = [this](QList<QUuid> ids) {
        const auto profiles = ConnectionDeletion::profilesFor(m_app.store(), ids);
        if (!profiles.isEmpty()) {
            m_model->confirmDelete(profiles);
        }
    };
    m_outline->menu = [this](ConnectionListItemPtr item) -> QMenu* {
        ConnectionMenu::Actions actions;
        actions.copyURL = [](const ConnectionProfile& profile) {
            QGuiApplication::clipboard()->setText(connectionURL(profile));
        };
        actions.revealFile = [](const QString& path) {
            // Linux file managers have no common "select this file"; show its folder.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        };
        return ConnectionMenu::toMenu(ConnectionMenu::entries(*m_model, item, actions), this);
    };
    column->addWidget(m_outline, 1);
    // Put behind the shown page, the list needs no pixels until it is shown, and the layout
    // sizes it then. A new widget's default geometry would mark most of the window for a
    // repaint as it goes behind, a second full paint right after the first.
    list->setGeometry(QRect());
    m_panel->addWidget(list);
}

QWidget* WelcomeWindow::makeEmptyState() {
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(new EngineFan, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Connect to your first database"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() + 4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text = secondaryLabel(QStringLiteral(
        "A PostgreSQL, MySQL, SQL Server, MongoDB or Redis server, or a SQLite file. Paste a "
        "connection URL, drop a file here, or bring your connections over from TablePlus."));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFixedWidth(360);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* create = new QPushButton(QStringLiteral("New Connection…"));
    create->setDefault(true);
    connect(create, &QPushButton::clicked, m_model, &WelcomeModel::newConnection);
    auto* import = new QPushButton(QStringLiteral("Import from TablePlus…"));
    connect(import, &QPushButton::clicked, this, &WelcomeWindow::importFromTablePlus);
    buttons->addWidget(create);
    buttons->addWidget(import);
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* sample =
        new QPushButton(QStringLiteral("✦ Nothing to connect to yet? Try the sample database"));
    sample->setFlat(true);
    sample->setCursor(Qt::PointingHandCursor);
    Palette::tintAsLink(*sample);
    connect(sample, &QPushButton::clicked, m_model, &WelcomeModel::openSample);
    column->addWidget(sample, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

bool WelcomeWindow::showsEmptyState() const {
    return m_panel->currentIndex() == 0;
}

void WelcomeWindow::refreshList() {
    if (m_refreshing) {
        return;
    }
    const ConnectionStore& store = m_app.store();
    const bool empty = store.profiles().isEmpty() && store.folders().isEmpty();
    // A start with nothing saved paints the empty state without making the list behind it:
    // the list comes when there is something to show, or after the first paint.
    if (!m_outline) {
        if (empty && !m_painted) {
            return;
        }
        makeList();
    }
    m_refreshing = true;
    m_panel->setCurrentIndex(empty ? 0 : 1);
    if (m_search->text() != m_model->search()) {
        m_search->setText(m_model->search());
    }
    ConnectionOutline::Description d;
    d.items = ConnectionListContent::build(store, m_model->search(), m_model->sort());
    d.contentKey = m_model->listContentKey();
    d.canReorder = m_model->sort() == ConnectionSort::manual && m_model->search().isEmpty();
    d.expandsAll = !m_model->search().isEmpty();
    d.selection = m_model->selection();
    d.renamingFolder = m_model->renamingFolder();
    m_outline->apply(d);
    m_refreshing = false;
}

void WelcomeWindow::refreshClipboard() {
    QString title = m_model->clipboardRowTitle();
    title.replace(u'&', QStringLiteral("&&"));
    // "Connect from …" either way: C stays its key as the clipboard changes.
    m_clipboardRow->setTexts(u'&' + title, m_model->clipboardRowDetail());
}

void WelcomeWindow::showEvent(QShowEvent* event) {
    // The menu bar arrives after construction.
    setContentHeight(m_model->editing() ? kEditorHeight : kListHeight);
    ensurePolished();
    fitHero();
    if (!m_placed) {
        m_placed = true;
        keepOnScreen(*this, true);
    }
    // Sized by a guess at its frame until the window manager has framed it: then by the
    // frame it has, and kept on the screen. Counted without it, the window grown for the
    // editor reached below a 600 px screen.
    whenFramed(*this,
               [this] { setContentHeight(m_model->editing() ? kEditorHeight : kListHeight); });
    QMainWindow::showEvent(event);
    m_model->refreshClipboardURL(QGuiApplication::clipboard()->text());
    m_model->appeared();
}

void WelcomeWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    if (m_painted) {
        return;
    }
    m_painted = true;
    if (!m_outline) {
        runOnceFrameShown(this, [this] { refreshList(); });
    }
    if (libpq::loadedVersion() && SQLiteConnection::loadedLibraryVersion()) {
        return;
    }
    // After this paint is on screen: opening libpq takes about 10 ms and SQLite a few more,
    // which the first window should not wait for. The line shows both once both are open. A
    // libpq that cannot be opened leaves the line without it; the first connection reports why.
    runOnceFrameShown(this, [guard = QPointer<WelcomeWindow>(this)] {
        QThreadPool::globalInstance()->start([guard] {
            try {
                libpq::library();
            } catch (const PGError&) {
            }
            SQLiteConnection::libraryVersion();
            QMetaObject::invokeMethod(qApp, [guard] {
                if (guard) {
                    guard->refreshVersionLine();
                }
            });
        });
    });
}

void WelcomeWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void WelcomeWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    if (m_model->openDroppedFiles(paths)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// ---- Sheets ----

void WelcomeWindow::showEditor() {
    const auto& request = m_model->editing();
    if (!request) {
        setContentHeight(kListHeight);
        return;
    }
    if (m_editor) {
        m_editor->disconnect(this);
        m_editor->close();
    }
    setContentHeight(kEditorHeight);
    QPointer<WelcomeModel> model(m_model);
    auto* editor = new ConnectionEditor(*request, nullptr, this);
    // The window about to open takes what the editor's test told ssh, so it doesn't ask again.
    QPointer<ConnectionEditor> asked(editor);
    editor->setSave([this, model, asked](ConnectionProfile profile, std::optional<QString> password,
                                         bool connect) {
        if (model) {
            auto stop = std::make_shared<SecretCallStop>();
            followSave(asked,
                       model->saveProfile(
                           profile, password, connect,
                           connect && asked ? asked->sshHandOver(profile) : std::nullopt, stop),
                       stop);
        }
    });
    editor->setSaveLoss([model](const ConnectionProfile& profile) -> std::optional<QString> {
        return model ? model->saveLoss(profile) : std::nullopt;
    });
    m_editor = editor;
    m_editor->setTrustRoots([app = &m_app] { return app->trustRootsPath(); });
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_editor, &QDialog::finished, this, [this] { m_model->endEditing(); });
    m_editor->open();
}

void WelcomeWindow::followSave(QPointer<ConnectionEditor> editor, QCoro::Task<void> saving,
                               std::shared_ptr<SecretCallStop> stop) {
    if (saving.isReady()) {
        return; // nothing to wait for: the editor decides at once
    }
    if (editor) {
        editor->waitForSave([stop] { stop->stop(); });
    }
    QCoro::connect(std::move(saving), this, [editor] {
        if (editor) {
            editor->saveEnded();
        }
    });
}

void WelcomeWindow::showEditorPassword() {
    const auto& request = m_model->editing();
    if (m_editor && request && !request->passwordPending) {
        m_editor->setSavedPassword(m_model->editorPasswordUnread()
                                       ? std::nullopt
                                       : std::optional<QString>(request->password));
    }
}

void WelcomeWindow::showImport() {
    const auto& importing = m_model->importing();
    if (!importing || m_importSheet) {
        return;
    }
    QPointer<WelcomeModel> model(m_model);
    m_importSheet = new ImportReviewSheet(
        ConnectionImport::reviewed(*importing, m_app.store()),
        [model](QList<ImportCandidate> chosen) {
            if (model) {
                model->commitImport(chosen);
            }
        },
        this);
    m_importSheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_importSheet, &QDialog::finished, this,
            [this] { m_model->setImporting(std::nullopt); });
    m_importSheet->open();
}

void WelcomeWindow::showDeletion() {
    const QList<ConnectionProfile> deleting = m_model->deleting();
    if (deleting.isEmpty()) {
        return;
    }
    auto* box = questionBox(QMessageBox::Warning, ConnectionDeletion::title(deleting),
                            ConnectionDeletion::message(deleting), QMessageBox::NoButton, this);
    QPushButton* remove = addDestructiveAnswer(*box, QStringLiteral("Delete"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove) {
            m_model->deleteConfirmed();
        } else {
            m_model->cancelDelete();
        }
    });
    box->open();
}

void WelcomeWindow::showError() {
    if (!m_model->error()) {
        return;
    }
    if (m_editor && m_model->keyringRefusal()) {
        // The editor that asked keeps its form and shows the failure with the ways on.
        QPointer<WelcomeModel> model(m_model);
        QPointer<ConnectionEditor> editor(m_editor);
        m_editor->offerSavingWithoutKeyring(
            *m_model->error(), [this, model, editor](bool keepForSession) {
                if (model) {
                    auto stop = std::make_shared<SecretCallStop>();
                    followSave(editor, model->saveWithoutKeyring(keepForSession, stop), stop);
                }
            });
        m_model->clearError();
        return;
    }
    if (m_editor && m_model->errorIsSaveFailure()) {
        // A save that failed keeps the form, and says why beside what the user typed: an
        // alert over a closed sheet lost the edit.
        m_editor->showSaveFailure(*m_model->error());
        m_model->clearError();
        return;
    }
    openWarning(this, QStringLiteral("errorAlert"), m_model->errorTitle(),
                m_model->error().value_or(QString()), [this] { m_model->clearError(); });
}

void WelcomeWindow::showStoreNotice() {
    if (!m_model->storeNotice()) {
        return;
    }
    // The copy's path is one long word to the box, which cut it at its width: it may break
    // after a folder's slash and a dash.
    QString detail = *m_model->storeNotice();
    detail.replace(u'/', QStringLiteral("/\u200B")).replace(u'-', QStringLiteral("-\u200B"));
    openWarning(this, QStringLiteral("storeNotice"),
                QStringLiteral("Your saved connections couldn’t be read"), detail,
                [this] { m_model->dismissStoreNotice(); });
}

// ---- Import ----

void WelcomeWindow::showImportMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("From TablePlus…")), &QAction::triggered, this,
            &WelcomeWindow::importFromTablePlus);
    connect(menu->addAction(QStringLiteral("From a .env File…")), &QAction::triggered, this,
            &WelcomeWindow::importEnvFile);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("From ~/.pgpass…")), &QAction::triggered, this,
            &WelcomeWindow::importPasswordFile);
    connect(menu->addAction(QStringLiteral("From ~/.pg_service.conf…")), &QAction::triggered, this,
            &WelcomeWindow::importServiceFile);
    // Under its row, where the keys or the click that opened it were: at the pointer it
    // opened outside the window when the keys chose the row.
    if (m_importRow) {
        menu->popup(m_importRow->mapToGlobal(QPoint(0, m_importRow->height())));
    } else {
        menu->popup(mapToGlobal(rect().center()));
    }
}

void WelcomeWindow::importFromTablePlus() {
    const auto result = ConnectionImport::fromTablePlus(QDir::homePath());
    m_model->showImport(result.candidates, result.error);
}

void WelcomeWindow::importEnvFile() {
    auto* dialog = new QFileDialog(
        this,
        QStringLiteral("Choose a .env file with a PostgreSQL, MySQL, MariaDB or MongoDB URL"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog->setOption(QFileDialog::DontUseNativeDialog, false);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        const auto result = ConnectionImport::fromEnvFile(path);
        m_model->showImport(result.candidates, result.error);
    });
    dialog->open();
}

void WelcomeWindow::importPasswordFile() {
    const auto result = ConnectionImport::fromPasswordFile(QDir::homePath());
    m_model->showImport(result.candidates, result.error);
}

void WelcomeWindow::importServiceFile() {
    const auto result = ConnectionImport::fromServiceFile(QDir::homePath());
    m_model->showImport(result.candidates, result.error);
}

} // namespace velto
