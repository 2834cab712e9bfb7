#pragma once

// Makes the connected content of a workspace window for its model. The window owns what it
// returns (as a child of `parent`); the model outlives the widget only while the window
// keeps both.

#include <functional>

class QWidget;

namespace velto {

class WorkspaceModel;

using WorkspaceViewFactory = std::function<QWidget*(WorkspaceModel&, QWidget* parent)>;

} // namespace velto
