#pragma once

// Makes the page a workspace window shows for its selected tab. The window asks again
// whenever another tab is selected; without `make`, or when it returns null, the tab's
// page is left empty.

#include <QWidget>

#include <functional>
#include <memory>

namespace velto {

class WorkspaceModel;
class WorkspaceTab;

struct TabContentFactory {
    std::function<QWidget*(WorkspaceModel&, const std::shared_ptr<WorkspaceTab>&, QWidget*)> make;

    QWidget* operator()(WorkspaceModel& model, const std::shared_ptr<WorkspaceTab>& tab,
                        QWidget* parent) const {
        return make ? make(model, tab, parent) : nullptr;
    }
};

} // namespace velto
