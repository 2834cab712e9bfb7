#pragma once

// The application's log: one QLoggingCategory per category of the subsystem
// "com.dunfeltix.Velto" (named "com.dunfeltix.Velto.<category>"). Names, SQL and
// server messages go through privateValue(), which shows "<private>" unless private
// values were turned on (setShowsPrivateValues, or VELTO_LOG_PRIVATE=1 in the
// environment at start). Timings and counts are written as they are. There is no log
// file of our own: the categories end in Qt's message handler.

#include <QLoggingCategory>
#include <QString>

namespace velto::Logging {

/// The subsystem every category name begins with.
inline constexpr const char* kSubsystem = "com.dunfeltix.Velto";

/// The category "com.dunfeltix.Velto.<name>"; made once per name, lives for the process.
/// Safe on any thread.
const QLoggingCategory& category(const char* name);

/// `text` when private values are shown, else "<private>".
QString privateValue(const QString& text);

/// Whether private values are shown (the debug setting).
bool showsPrivateValues();
/// Turns showing private values on or off for the whole process.
void setShowsPrivateValues(bool on);

} // namespace velto::Logging
