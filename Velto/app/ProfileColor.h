#pragma once

#include "VeltoCore/connections/ConnectionColor.h"

#include <QColor>
#include <QPalette>

namespace velto {

struct ConnectionProfile;

/// The desktop colour of a connection colour label (the system colour of the same name).
QColor platformColor(ConnectionColor color);

/// A profile's dot colour: its colour label, else its environment's colour (local gray,
/// development green, staging orange, production red), else the palette's secondary text.
QColor profileDotColor(const ConnectionProfile& profile, const QPalette& palette);

} // namespace velto
