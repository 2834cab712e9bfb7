#pragma once

// The application's three per-connection table stores (edit drafts, column layouts, recent
// filters) tied to the application model: unsaved connections never reach the disk, a
// deleted connection takes its files along, and quitting writes what is pending.

namespace velto {

class AppModel;

namespace TableStores {

/// Connects the shared stores to the model; they hold it weakly.
void install(AppModel& app);
/// Writes the layouts, then the recent filters, then the edit drafts.
void flush();

} // namespace TableStores

} // namespace velto
