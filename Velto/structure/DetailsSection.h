#pragma once

// The structure tab's details: the foreign keys of other tables that point at the
// relation, its row-level security policies and, for a partitioned table, its partitions,
// read from the session's catalog. Read-only; its links open tables. It is rebuilt
// whenever the model or the catalog changes. Main thread only.

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace velto {

class StructureModel;
class WorkspaceModel;

class DetailsSection : public QWidget {
    Q_OBJECT
public:
    DetailsSection(StructureModel& model, WorkspaceModel& workspace, QWidget* parent = nullptr);

    void refresh();
    /// The titles of the parts shown ("Referenced by", …), and the note when it shows.
    QStringList partTitles() const { return m_parts; }
    /// The lines' texts as shown (for tests).
    QStringList lineTexts() const { return m_lines; }

private:
    QPointer<StructureModel> m_model;
    QPointer<WorkspaceModel> m_workspace;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
    QStringList m_parts;
    QStringList m_lines;
};

} // namespace velto
