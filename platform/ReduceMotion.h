#pragma once

// Whether the user asked for less motion. Qt 6.4 cannot ask the desktop for the
// accessibility setting, so the user default "VeltoReduceMotion" (a boolean, off when
// absent) stands in; callers read it at each use, so a change applies at once.

namespace velto {

inline constexpr char reduceMotionKey[] = "VeltoReduceMotion";

bool reduceMotion();

} // namespace velto
