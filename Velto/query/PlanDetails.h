#pragma once

// The plan view's details pane: everything the plan says about one node. Holds no state of
// its own beyond the node it shows; rebuilt when the node changes. Main thread only.

#include "VeltoCore/plans/PlanNode.h"

#include <QScrollArea>

class QLabel;

namespace velto {

class PlanDetails : public QScrollArea {
public:
    explicit PlanDetails(QWidget* parent = nullptr);

    /// Shows `node` (not owned; it must outlive the next setNode) with actual figures when
    /// `analyzed`.
    void setNode(const PlanNode* node, bool analyzed);
    const PlanNode* node() const { return m_node; }

    /// The texts shown, top to bottom, for tests and accessibility.
    QStringList texts() const;

private:
    const PlanNode* m_node = nullptr;
};

} // namespace velto
