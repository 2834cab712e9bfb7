#pragma once

// One tab of a workspace window: its identity, what it shows and whether it is the
// window's preview tab. Main thread only.

#include "Velto/app/TabTransfer.h"
#include "Velto/diagram/DiagramModel.h"
#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/roles/RolesTab.h"
#include "Velto/workspace/CompareTabModel.h"
#include "Velto/workspace/TableTabModel.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <variant>

namespace velto {

class WorkspaceTab : public QObject {
    Q_OBJECT
public:
    /// What the tab shows, one alternative per kind that has a model here, in the order of
    /// TabTransfer::Kind. Kinds without one wait in their stored form (the window keeps
    /// their TabTransfer) and are not tabs.
    using Content =
        std::variant<std::shared_ptr<TableTabModel>, std::shared_ptr<QueryEditorModel>,
                     std::shared_ptr<ActivityMonitorModel>, std::shared_ptr<DiagramModel>,
                     std::shared_ptr<CompareTabModel>, std::shared_ptr<PrincipalListModel>>;

    explicit WorkspaceTab(Content content, bool isPreview = false);

    /// Fresh for every tab; never changes.
    const QUuid& id() const { return m_id; }
    const Content& content() const { return m_content; }
    /// Notifies on every write.
    void setContent(Content content);
    bool isPreview() const { return m_isPreview; }
    /// Notifies only on change.
    void setPreview(bool on);

    TabTransfer::Kind kind() const;
    /// The table model, none for other kinds.
    std::shared_ptr<TableTabModel> table() const;
    /// The query model, none for other kinds.
    std::shared_ptr<QueryEditorModel> query() const;
    /// The diagram model, none for other kinds.
    std::shared_ptr<DiagramModel> diagram() const;
    /// The schema compare model, none for other kinds.
    std::shared_ptr<CompareTabModel> compare() const;
    /// The activity monitor model, none for other kinds.
    std::shared_ptr<ActivityMonitorModel> monitor() const;
    /// The roles model, none for other kinds.
    std::shared_ptr<PrincipalListModel> roles() const;

    // Presentation.
    QString title() const;
    QString longTitle() const;
    /// A symbol name of the icon set.
    QString systemImage() const;
    QColor tintColor() const;

signals:
    void contentChanged();
    void isPreviewChanged();

private:
    QUuid m_id = QUuid::createUuid();
    Content m_content;
    bool m_isPreview = false;
};

} // namespace velto
