#pragma once

#include "VeltoCore/connectionstrings/ImportCandidate.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace velto {

class ConnectionStore;

/// Bringing connections over from other tools: four sources that each read one file and
/// answer the candidates found or the message to show, and the commit of the chosen ones.
/// Files are read afresh on every call and never written.
namespace ConnectionImport {

/// Candidates (never empty) or the message for the welcome window's alert.
struct Result {
    std::optional<QList<ImportCandidate>> candidates;
    std::optional<QString> error;
};

/// TablePlus's saved-connections property list, at its place below `home`.
Result fromTablePlus(const QString& home);
/// A .env file the user chose.
Result fromEnvFile(const QString& path);
/// ~/.pgpass and ~/.pg_service.conf below `home`.
Result fromPasswordFile(const QString& home);
Result fromServiceFile(const QString& home);

/// The candidates as the review sheet shows them: marked against the saved profiles.
QList<ImportCandidate> reviewed(const QList<ImportCandidate>& candidates,
                                const ConnectionStore& store);

/// Saves each chosen candidate with its password, in order; a failing one is skipped. The
/// passwords reach the keyring off the window's thread; `store` must outlive the task.
QCoro::Task<void> commit(ConnectionStore& store, QList<ImportCandidate> chosen);

} // namespace ConnectionImport

} // namespace velto
