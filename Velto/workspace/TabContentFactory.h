#pragma once

// Makes the page a workspace window shows for its selected tab. The window asks again
// whenever another tab is selected; the default makes stand-in pages (a query tab's title,
// a table tab's name) until the real tab views are wired in.

#include <QWidget>

#include <functional>
#include <memory>

namespace velto {

class WorkspaceModel;
class WorkspaceTab;

struct TabContentFactory {
    std::function<QWidget*(WorkspaceModel&, const std::shared_ptr<WorkspaceTab>&, QWidget*)> make;

    /// The stand-in pages.
    static TabContentFactory standIn();
    QWidget* operator()(WorkspaceModel& model, const std::shared_ptr<WorkspaceTab>& tab,
                        QWidget* parent) const {
        return (make ? make : standIn().make)(model, tab, parent);
    }
};

} // namespace velto
