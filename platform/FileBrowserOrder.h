#pragma once

#include <QCollator>

namespace velto {

/// The order a file browser gives names: case-blind, runs of digits by their value ("db 2"
/// before "db 10"), under the user's locale. The C locale's collator compares code units and
/// ignores numeric mode, so a process without a language setting sorts as English does.
QCollator fileBrowserCollator();

} // namespace velto
