/*
 * Builds the page shown when a workspace has no selected tab, and makes its whole content again at
 * each change of the session's state, profile or catalog or of the selected schema. Everything
 * visible sits in one column widget, which rebuild() deletes and replaces, so no pointer to a row
 * or label may be kept across a rebuild. The texts come from EmptyWorkspaceContent, and clicks on
 * the rows go straight to the model. Object names and the "title" property link the rows to the
 * functions that look them up later.
 */
#include "Velto/workspace/EmptyWorkspacePage.h"

#include "Velto/app/ProfileColor.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/EmptyWorkspaceContent.h"
#include "Velto/workspace/EnvironmentBadge.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

QColor rowTint(EmptyWorkspaceContent::Action action) {
    switch (action) {
    case EmptyWorkspaceContent::Action::open:
        return Palette::blue();
    case EmptyWorkspaceContent::Action::newQuery:
        return Palette::indigo();
    case EmptyWorkspaceContent::Action::activity:
        return Palette::green();
    case EmptyWorkspaceContent::Action::diagram:
        return Palette::cyan();
    }
    // Reached only by a value outside the enum; the colour is then invalid.
    return {};
}

} // namespace

EmptyWorkspacePage::EmptyWorkspacePage(WorkspaceModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("emptyWorkspace"));
    auto* outer = new QGridLayout(this);
    // Equal stretch above and below keeps the column in the vertical middle.
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 1);
    // The column takes the room first, up to its width; the margins share what is left.
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(1, 1000);
    outer->setColumnStretch(2, 1);
    const auto& session = m_model.session();
    // The three signals share one signature, which lets a single loop connect them. The page is
    // the receiver, so Qt drops the connections when it is destroyed.
    for (auto signal : {&DatabaseSession::stateChanged, &DatabaseSession::profileChanged,
                        &DatabaseSession::catalogChanged}) {
        connect(session.get(), signal, this, &EmptyWorkspacePage::rebuild);
    }
    connect(&m_model, &WorkspaceModel::selectedSchemaChanged, this, &EmptyWorkspacePage::rebuild);
    // The session may be connected already, in which case no signal would come to fill the page.
    rebuild();
}

QString EmptyWorkspacePage::subtitleText() const {
    auto* l = findChild<QLabel*>(QStringLiteral("subtitle"));
    // Without a connected session there is no column and so no label, and the text is empty.
    return l ? l->text() : QString();
}

QStringList EmptyWorkspacePage::rowTitles(bool enabledOnly) const {
    QStringList out;
    for (auto* b : findChildren<QPushButton*>(QStringLiteral("actionRow"))) {
        if (enabledOnly && !b->isEnabled()) {
            continue;
        }
        // Reads the property that rebuild() sets on each row, since the button's own text need not
        // hold the title.
        out.append(b->property("title").toString());
    }
    return out;
}

void EmptyWorkspacePage::rebuild() {
    // A row that had the keys is made again with them.
    QString keys;
    // The focused row's title has to be read before the column is deleted, because the focused
    // widget goes with it. Focus outside the column leaves the key empty, and the rebuild then
    // doesn't take focus.
    if (const QWidget* focus = QApplication::focusWidget();
        focus && m_column && m_column->isAncestorOf(focus)) {
        keys = focus->property("title").toString();
    }
    delete m_column;
    // The return below can leave the page without a column, and the next rebuild would delete the
    // old pointer a second time if it weren't cleared.
    m_column = nullptr;
    const auto& session = *m_model.session();
    // When the session isn't connected the page stays empty and rebuilt() isn't emitted.
    if (session.state().kind != DatabaseSession::State::Kind::connected) {
        return;
    }
    const auto& profile = session.profile();
    const DatabaseEngine engine = profile.engine();
    m_column = new QWidget(this);
    // The column's maximum width starts here and grows with the rows' natural widths.
    int widest = 380;
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    auto* tile = new EngineTileDot(m_column);
    tile->setFixedSize(46, 46);
    // The tile has room for three letters at most; a profile without a colour gets a fixed one.
    tile->set(engine.shortName().left(3),
              profile.color ? platformColor(*profile.color) : QColor(88, 86, 214), Qt::transparent);
    header->addWidget(tile);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(7);
    // A long name ("shop staging (direct) · velto_test") in a narrow window ends in "…".
    auto* name = new ElidedLabel(profile.displayName(), Qt::ElideRight, m_column);
    QFont title2 = name->font();
    title2.setPointSizeF(title2.pointSizeF() * 1.4);
    title2.setWeight(QFont::DemiBold);
    name->setFont(title2);
    nameRow->addWidget(name);
    auto* badge = new EnvironmentBadge(m_column);
    badge->setEnvironment(profile.environment);
    nameRow->addWidget(badge);
    nameRow->addStretch();
    texts->addLayout(nameRow);
    // A long schema name ends in "…" where the column is narrow, whole in its tooltip.
    auto* subtitle =
        new ElidedLabel(EmptyWorkspaceContent::subtitle(m_model), Qt::ElideRight, m_column);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(subtitle);
    header->addLayout(texts, 1);
    column->addLayout(header);

    auto* rows = new QVBoxLayout();
    rows->setSpacing(2);
    rows->setContentsMargins(-10, 0, -10, 0);
    for (const auto& row : EmptyWorkspaceContent::rows(engine)) {
        auto* b = new WelcomeActionRow(row.title, row.detail, row.symbol, rowTint(row.action),
                                       row.shortcut, m_column);
        b->setObjectName(QStringLiteral("actionRow"));
        // rowTitles() and the focus handling in this method both identify a row by this property.
        b->setProperty("title", row.title);
        const auto action = row.action;
        // Each click handler uses only the page and its model, so nothing in it refers to the row.
        // The connections end when the row is deleted with its column.
        switch (action) {
        case EmptyWorkspaceContent::Action::open:
            connect(b, &QPushButton::clicked, this,
                    [this] { m_model.showPalette(WorkspaceModel::PaletteMode::tables); });
            break;
        case EmptyWorkspaceContent::Action::newQuery:
            connect(b, &QPushButton::clicked, this, [this] { m_model.newQueryTab(); });
            break;
        case EmptyWorkspaceContent::Action::diagram:
            connect(b, &QPushButton::clicked, this, [this] { m_model.openDiagram(); });
            break;
        case EmptyWorkspaceContent::Action::activity:
            connect(b, &QPushButton::clicked, this, [this] { m_model.openMonitor(); });
            break;
        }
        rows->addWidget(b);
        widest = std::max(widest, b->naturalWidth());
    }
    // Wide enough that no row's detail is cut (the Redis and T-SQL ones are long), where the
    // pane has the room: beside the sidebar and the inspector in a small window the details
    // give way (cut in the middle) rather than the column run past the pane's sides.
    // Never so narrow that the details read as nothing but "…".
    m_column->setMinimumWidth(std::min(widest, 260));
    // As widest is never below 380, the minimum above always comes to 260. If the longest row
    // wants 450, the column can take any width from 260 to 450.
    m_column->setMaximumWidth(widest);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addLayout(rows);
    // The cast relies on the constructor having installed a QGridLayout. The middle cell is the
    // one its stretch factors are set around.
    static_cast<QGridLayout*>(layout())->addWidget(m_column, 1, 1);
    // A child made while its parent is already visible starts hidden, so it is shown here, before
    // a row gets the focus.
    m_column->show();
    for (auto* b : m_column->findChildren<QPushButton*>(QStringLiteral("actionRow"))) {
        // If the new engine has no row with the old title, no row gets the focus.
        if (!keys.isEmpty() && b->property("title").toString() == keys) {
            b->setFocus(Qt::OtherFocusReason);
        }
    }
    // Emitted last, so that a listener finds the new rows in place and the focus settled.
    emit rebuilt();
}

} // namespace velto
