/*
 * Shows one connection's state in a label above a tree of schemas and their relations. The
 * constructor obtains the session and starts connecting; from then on the session's signals drive
 * showState and showCatalog, which read everything afresh from it. Without a session the label
 * explains why and the tree stays empty.
 */
#include "Velto/shell/WorkspacePlaceholderWindow.h"

#include "Velto/app/AppModel.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoro/QCoroTask>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velto {

WorkspacePlaceholderWindow::WorkspacePlaceholderWindow(AppModel& app, WorkspaceWindowValue value,
                                                       QWidget* parent)
    : QMainWindow(parent), m_app(app), m_value(value) {
    const auto profile = m_app.effectiveProfile(value.profileID);
    setWindowTitle(profile ? profile->displayName() : QStringLiteral("Connection"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    m_state = new QLabel;
    m_state->setWordWrap(true);
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_state);
    m_tree = new QTreeWidget;
    m_tree->setHeaderHidden(true);
    layout->addWidget(m_tree, 1);
    setCentralWidget(central);

    // Registered before the early return below, so the destructor's closeWindow has a match even
    // when the window gets no session.
    m_app.registerWindow(value.windowID, value.profileID);
    m_session = profile && !m_app.needsPasswordPrompt(value.profileID)
                    ? m_app.session(value.profileID, value.windowID)
                    : nullptr;
    if (!m_session) {
        m_state->setText(profile ? QStringLiteral("“%1” asks for its password, which this window "
                                                  "cannot ask for yet.")
                                       .arg(profile->displayName())
                                 : QStringLiteral("This connection no longer exists."));
        return;
    }
    // Both signals are hooked up before connect() starts, since a QCoro task runs at once up to
    // its first suspension and could emit during that.
    connect(m_session.get(), &DatabaseSession::stateChanged, this,
            &WorkspacePlaceholderWindow::showState);
    connect(m_session.get(), &DatabaseSession::catalogChanged, this,
            &WorkspacePlaceholderWindow::showCatalog);
    showState();
    // The empty continuation drops the task's result; success or failure reaches the label through
    // stateChanged.
    QCoro::connect(m_session->connect(), this, [] {});
}

WorkspacePlaceholderWindow::~WorkspacePlaceholderWindow() {
    // Null when the constructor stopped early, for a missing profile or one that needs its
    // password.
    if (m_session) {
        m_session->disconnect();
    }
    m_app.closeWindow(m_value.windowID);
}

void WorkspacePlaceholderWindow::showState() {
    using Kind = DatabaseSession::State::Kind;
    const auto& state = m_session->state();
    switch (state.kind) {
    case Kind::idle:
    case Kind::connecting:
        m_state->setText(QStringLiteral("Connecting…"));
        break;
    case Kind::connected:
        m_state->setText(QStringLiteral("Connected."));
        break;
    case Kind::failed:
        m_state->setText(state.error ? state.error->message : QStringLiteral("Couldn’t connect."));
        break;
    }
}

void WorkspacePlaceholderWindow::showCatalog() {
    // Clearing first keeps a repeated signal from doubling the rows, and leaves the tree empty
    // when there is no catalog.
    m_tree->clear();
    const auto& catalog = m_session->catalog();
    if (!catalog) {
        return;
    }
    for (const CatalogSchema& schema : catalog->schemas) {
        // The parent passed to each item owns it, so clear() deletes them all; a schema without
        // relations still gets its row.
        auto* node = new QTreeWidgetItem(m_tree, {schema.name});
        for (const CatalogRelation& relation : catalog->relationsInSchema(schema.oid, false)) {
            new QTreeWidgetItem(node, {relation.name});
        }
        node->setExpanded(true);
    }
}

} // namespace velto
