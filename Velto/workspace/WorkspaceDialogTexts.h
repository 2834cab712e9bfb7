#pragma once

// The texts and the row-number parsing of the workspace window's dialogs. No widgets.

#include "VeltoCore/connections/ConnectionProfile.h"

#include <QString>

#include <optional>

namespace velto::WorkspaceDialogTexts {

/// The go-to-row field: keeps the characters that are numbers by their Unicode
/// properties; none when nothing is left or the rest is not an ASCII base-10 integer that
/// fits in 64 bits.
enum class RowParse { empty, number, invalid };
std::pair<RowParse, qint64> parseRow(const QString& typed);

QString commitTitle(const ConnectionProfile& profile);
QString commitButton(const ConnectionProfile& profile);
QString commitMessage(const ConnectionProfile& profile);
QString unlockTitle(const ConnectionProfile& profile);
QString unlockMessage(const ConnectionProfile& profile);
QString deleteQueryTitle(const QString& name);

} // namespace velto::WorkspaceDialogTexts
