#pragma once

// Drives the first connected workspace window of a run into the state its launch options
// ask for: tables opened, a tab selected, a table's structure view, a query tab with its
// text run or explained, the activity monitor, the roles tab (the "VeltoRoles" default),
// the palette, a reload after a pause. It runs once per process
// (AppModel::claimLaunchAutomation) inside the window's start task.
//
// Hazard: the options that run SQL, send data out or edit ("VeltoQuery"/"VeltoQueryFile"
// with "VeltoRunQuery", "VeltoExplain", "VeltoAssistantSend", "VeltoDemoEdits") come from a
// command line that anything able to start the program can write. They act only when the
// environment variable VELTO_AUTOMATION is "1"; otherwise they are dropped with a log line.
// They live only in the in-memory options and are never written to the defaults. Every
// statement still goes through the query editor's own confirmations.

#include "Velto/app/LaunchOptions.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;
class DeferralClock;
class WorkspaceModel;

namespace LaunchAutomation {

/// True when the environment variable VELTO_AUTOMATION is "1".
bool switchOn();
/// The options without the unattended SQL, sending and editing ones unless `allowed`; logs
/// one line per option dropped.
LaunchOptions allowed(LaunchOptions options, bool allowed);

/// Schema and table of a "VeltoOpen" entry: split at the first ".", empty pieces dropped;
/// one piece is a table of `selectedSchema`; none when no piece is left.
std::optional<std::pair<QString, QString>> tableName(const QString& entry,
                                                     const QString& selectedSchema);

/// The steps, in order, on the window's model. Waits run on `clock`; a window that goes
/// away ends the steps.
QCoro::Task<void> run(QPointer<WorkspaceModel> workspace, std::shared_ptr<DatabaseSession> session,
                      LaunchOptions options, DeferralClock* clock);

} // namespace LaunchAutomation

} // namespace velto
