#pragma once

// A small capsule with the short name of a connection's environment tag; nothing at all
// (hidden) for an untagged connection.

#include "VeltoCore/connections/ConnectionEnvironment.h"
#include "VeltoUI/connections/ConnectionCells.h"

namespace velto {

class EnvironmentBadge : public BadgeView {
public:
    explicit EnvironmentBadge(QWidget* parent = nullptr);
    void setEnvironment(ConnectionEnvironment environment);
    /// LOCAL gray, DEV green, STAGING orange, PROD red.
    static QColor color(ConnectionEnvironment environment);
};

} // namespace velto
