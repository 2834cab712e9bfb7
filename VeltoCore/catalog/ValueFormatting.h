#pragma once

#include <QString>

namespace velto::ValueFormatting {

/// A row count, size or call count as a short badge text: 999, 1.5K, 12M,
/// 2500B. Always "." as decimal point, whatever the process locale.
QString abbreviatedCount(qint64 count);

} // namespace velto::ValueFormatting
