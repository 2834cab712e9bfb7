/*
 * Builds the start window: name, version line and three start buttons on the left, the saved
 * connections on the right. Buttons and list items only forward to the AppModel. The list is
 * rebuilt from the connection store at construction and again whenever the store reports changed
 * profiles.
 */
#include "Velto/shell/WelcomeWindow.h"

#include "Velto/app/AppModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace velto {

namespace {

QString versionLine() {
    // The number packs the version: 160004 gives 160004 / 10000 = 16 and 160004 % 100 = 4, shown
    // as "libpq 16.4".
    const int pq = PQlibVersion();
    return QStringLiteral("Version %1 · libpq %2.%3 · SQLite %4")
        .arg(qApp->applicationVersion())
        .arg(pq / 10000)
        .arg(pq % 100)
        .arg(QString::fromLatin1(sqlite3_libversion()));
}

} // namespace

WelcomeWindow::WelcomeWindow(AppModel& app, QWidget* parent) : QMainWindow(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Welcome to Velto"));
    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);

    auto* hero = new QVBoxLayout;
    auto* name = new QLabel(QStringLiteral("Velto"));
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 2.4);
    big.setWeight(QFont::DemiBold);
    name->setFont(big);
    auto* version = new QLabel(versionLine());
    version->setForegroundRole(QPalette::PlaceholderText);
    hero->addStretch(1);
    hero->addWidget(name, 0, Qt::AlignHCenter);
    hero->addWidget(version, 0, Qt::AlignHCenter);
    hero->addSpacing(24);
    for (const auto& [title, run] :
         std::initializer_list<std::pair<QString, std::function<void(AppModel&)>>>{
             {QStringLiteral("Open Sample Database"), [](AppModel& a) { a.openSampleDatabase(); }},
             {QStringLiteral("New SQLite Database…"), [](AppModel& a) { a.newSQLiteDatabase(); }},
             {QStringLiteral("Open…"), [](AppModel& a) { a.showOpenPanel(nullptr); }},
         }) {
        auto* button = new QPushButton(title);
        // The connection holds its own copy of run, because the initializer list is gone after the
        // loop while clicks come later.
        connect(button, &QPushButton::clicked, this, [this, run] { run(m_app); });
        hero->addWidget(button, 0, Qt::AlignHCenter);
    }
    hero->addStretch(1);
    layout->addLayout(hero, 3);

    m_list = new QListWidget;
    m_list->setMinimumWidth(280);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        m_app.openWorkspace(QUuid::fromString(item->data(Qt::UserRole).toString()));
    });
    layout->addWidget(m_list, 2);
    setCentralWidget(central);
    connect(&m_app.store(), &ConnectionStore::profilesChanged, this, &WelcomeWindow::reload);
    // The signal reports later changes only, so the first fill is called by hand.
    reload();
    resize(800, 460);
}

void WelcomeWindow::reload() {
    m_list->clear();
    for (const ConnectionProfile& p : m_app.store().profiles()) {
        auto* item = new QListWidgetItem(p.displayName(), m_list);
        // The id travels as text in the item's data, and the activation handler parses it back to
        // find the profile.
        item->setData(Qt::UserRole, p.id.toString(QUuid::WithoutBraces));
        item->setToolTip(p.engine().displayName());
    }
    if (m_list->count() == 0) {
        auto* item = new QListWidgetItem(QStringLiteral("No saved connections"), m_list);
        // Without flags the placeholder is disabled and cannot be activated, so the handler never
        // gets an item without an id.
        item->setFlags(Qt::NoItemFlags);
    }
}

} // namespace velto
