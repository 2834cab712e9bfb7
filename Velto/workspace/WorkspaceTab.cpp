/*
 * Holds one of six model pointers in a variant and derives everything a tab shows from whichever
 * one is set. The typed getters return null when another alternative is held, so the presentation
 * methods try them one after another and answer from the first that is non-null. Nothing derived
 * is stored: each call reads the model again, so a renamed query or a changed table shows up the
 * next time someone asks. The two setters emit the signals that tell views to ask again.
 */
#include "Velto/workspace/WorkspaceTab.h"

#include "VeltoUI/style/Palette.h"

namespace velto {

WorkspaceTab::WorkspaceTab(Content content, bool isPreview)
    : m_content(std::move(content)), m_isPreview(isPreview) {}

void WorkspaceTab::setContent(Content content) {
    m_content = std::move(content);
    emit contentChanged();
}

void WorkspaceTab::setPreview(bool on) {
    // Without this check the repeated setPreview(false) calls that a pinned table tab gets on
    // every interaction would each notify.
    if (m_isPreview == on) {
        return;
    }
    m_isPreview = on;
    emit isPreviewChanged();
}

TabTransfer::Kind WorkspaceTab::kind() const {
    // Kinds without a model here have no alternative, so the indexes do not line up.
    if (diagram()) {
        return TabTransfer::Kind::diagram;
    }
    if (compare()) {
        return TabTransfer::Kind::compare;
    }
    if (monitor()) {
        return TabTransfer::Kind::monitor;
    }
    if (roles()) {
        return TabTransfer::Kind::roles;
    }
    // With a model set, only table (index 0) and query (index 1) get this far, so the cast relies
    // on those two being the first two values of the enum. Monitor is index 2 and diagram index 3
    // in the variant, which is why they are matched by type above.
    return static_cast<TabTransfer::Kind>(m_content.index());
}

// The pointer shares ownership, so a caller may keep the model after the tab's content has been
// replaced.
std::shared_ptr<TableTabModel> WorkspaceTab::table() const {
    if (const auto* table = std::get_if<std::shared_ptr<TableTabModel>>(&m_content)) {
        return *table;
    }
    return nullptr;
}

std::shared_ptr<QueryEditorModel> WorkspaceTab::query() const {
    if (const auto* query = std::get_if<std::shared_ptr<QueryEditorModel>>(&m_content)) {
        return *query;
    }
    return nullptr;
}

std::shared_ptr<DiagramModel> WorkspaceTab::diagram() const {
    if (const auto* diagram = std::get_if<std::shared_ptr<DiagramModel>>(&m_content)) {
        return *diagram;
    }
    return nullptr;
}

std::shared_ptr<CompareTabModel> WorkspaceTab::compare() const {
    if (const auto* compare = std::get_if<std::shared_ptr<CompareTabModel>>(&m_content)) {
        return *compare;
    }
    return nullptr;
}

std::shared_ptr<ActivityMonitorModel> WorkspaceTab::monitor() const {
    if (const auto* monitor = std::get_if<std::shared_ptr<ActivityMonitorModel>>(&m_content)) {
        return *monitor;
    }
    return nullptr;
}

std::shared_ptr<PrincipalListModel> WorkspaceTab::roles() const {
    if (const auto* roles = std::get_if<std::shared_ptr<PrincipalListModel>>(&m_content)) {
        return *roles;
    }
    return nullptr;
}

namespace {

struct KindLook {
    const char* symbol;
    // A function rather than a colour, so the palette is asked at the moment of drawing and not
    // when the entry is built.
    QColor (*tint)();
};

KindLook lookOf(RelationKind kind) {
    switch (kind) {
    case RelationKind::table:
        return {"tablecells", Palette::blue};
    case RelationKind::partitionedTable:
        return {"square.split.2x2", Palette::blue};
    case RelationKind::view:
        return {"eye", Palette::purple};
    case RelationKind::materializedView:
        return {"square.stack.3d.up", Palette::teal};
    case RelationKind::foreignTable:
        return {"globe", Palette::brown};
    case RelationKind::sequence:
        return {"number", Palette::gray};
    }
    // Reached only by a value outside the cases above; with no default label the compiler can
    // still warn about an enumerator that was added and not handled.
    return {"tablecells", Palette::blue};
}

} // namespace

QString WorkspaceTab::title() const {
    if (auto t = table()) {
        // A table of another database shows that database instead of its schema: orders in schema
        // public of database sales is titled "sales.orders", while longTitle() gives
        // "public.orders".
        if (const std::optional<QString> database = t->otherDatabase()) {
            return *database + u'.' + t->relation().name;
        }
        return t->relation().name;
    }
    if (auto q = query()) {
        return q->title();
    }
    if (diagram()) {
        return QStringLiteral("Diagram");
    }
    if (compare()) {
        return QStringLiteral("Compare");
    }
    if (monitor()) {
        return QStringLiteral("Activity");
    }
    if (roles()) {
        return QStringLiteral("Roles");
    }
    return QString();
}

QString WorkspaceTab::longTitle() const {
    if (auto t = table()) {
        return t->relation().schemaName + u'.' + t->relation().name;
    }
    if (auto d = diagram()) {
        return title() + QStringLiteral(" of ") + d->schema();
    }
    return title();
}

QString WorkspaceTab::systemImage() const {
    if (auto t = table()) {
        return QString::fromLatin1(lookOf(t->relation().kind).symbol);
    }
    if (auto q = query()) {
        // The icon depends on the running state, so a view has to ask again when a run starts or
        // ends.
        return q->isRunning() ? QStringLiteral("hourglass")
                              : QStringLiteral("chevron.left.forwardslash.chevron.right");
    }
    if (diagram()) {
        return QStringLiteral("point.3.connected.trianglepath.dotted");
    }
    if (compare()) {
        return QStringLiteral("arrow.left.arrow.right");
    }
    if (monitor()) {
        return QStringLiteral("waveform.path.ecg");
    }
    if (roles()) {
        return QStringLiteral("person.2");
    }
    return QString();
}

QColor WorkspaceTab::tintColor() const {
    if (auto t = table()) {
        return lookOf(t->relation().kind).tint();
    }
    if (query()) {
        return Palette::indigo();
    }
    if (diagram()) {
        return Palette::cyan();
    }
    if (compare()) {
        return Palette::pink();
    }
    if (monitor()) {
        return Palette::green();
    }
    if (roles()) {
        return Palette::orange();
    }
    return Palette::gray();
}

} // namespace velto
