#pragma once

// Text helpers for grid cells: the one-line preview (with the grid) and the reading of
// date and time texts (with the core's value texts).

#include "VeltoCore/valuetext/DateTimeText.h"
#include "VeltoUI/grid/GridText.h"

namespace velto {

using GridText::singleLinePreview;

} // namespace velto
