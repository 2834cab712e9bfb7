#pragma once

// The grid's style lives with the grid; the display settings build it.

#include "VeltoUI/grid/GridStyle.h"
