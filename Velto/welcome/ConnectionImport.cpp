/*
 * Turns other tools' saved connections into import candidates and saves the chosen ones to the
 * store. Each source function reads one file, has ConnectionImporters parse it and passes the
 * result through guarded(), so no candidate leaves with automatic trust of new host keys. Their
 * Result holds either a non-empty list or a message for the user. reviewed() then compares
 * candidates with the saved profiles, and commit() writes them one after another.
 */
#include "Velto/welcome/ConnectionImport.h"

#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connectionstrings/ConnectionImporters.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace velto::ConnectionImport {

namespace {

// Config files are small; anything bigger is not one of them.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

std::optional<QByteArray> readBytes(const QString& path) {
    LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    if (read.outcome != LocalFile::Outcome::ok) {
        return std::nullopt;
    }
    return std::move(read.bytes);
}

std::optional<QString> readUTF8(const QString& path) {
    const auto bytes = readBytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(*bytes);
    // decode() converts lazily, when its result becomes the QString above, so the error flag means
    // something only after that assignment.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// An imported tunnel asks before it trusts a host key it hasn't seen: the other tool's
// settings say nothing about which key the user saw there.
QList<ImportCandidate> guarded(std::vector<ImportCandidate> found) {
    QList<ImportCandidate> out;
    out.reserve(qsizetype(found.size()));
    for (ImportCandidate& candidate : found) {
        if (candidate.profile.ssh) {
            candidate.profile.ssh->acceptNewHostKeys = false;
        }
        out << std::move(candidate);
    }
    return out;
}

Result fromTextFile(const QString& path, const QString& label,
                    std::vector<ImportCandidate> (*importer)(const QString&, const QString&)) {
    const auto text = readUTF8(path);
    // A failed read and bytes that aren't valid UTF-8 both end here, with the same message.
    if (!text) {
        return {std::nullopt, QStringLiteral("Couldn’t read %1.").arg(path)};
    }
    QList<ImportCandidate> found = guarded(importer(*text, label));
    if (found.isEmpty()) {
        return {std::nullopt, QStringLiteral("No connections found in %1.").arg(label)};
    }
    return {std::move(found), std::nullopt};
}

} // namespace

// Reads bytes rather than text, since the importer takes the property list undecoded.
Result fromTablePlus(const QString& home) {
    // The same place below the home folder as on the Mac.
    const QString relative = ConnectionImporters::tablePlusFileURL().mid(QDir::homePath().size());
    const auto bytes = readBytes(home + relative);
    if (!bytes) {
        return {std::nullopt,
                QStringLiteral("TablePlus connections weren’t found on this computer.")};
    }
    QList<ImportCandidate> found = guarded(ConnectionImporters::candidatesFromPropertyList(*bytes));
    if (found.isEmpty()) {
        return {std::nullopt,
                QStringLiteral("TablePlus has no connections to databases Velto works with.")};
    }
    return {std::move(found), std::nullopt};
}

Result fromEnvFile(const QString& path) {
    return fromTextFile(path, QFileInfo(path).fileName(), &ConnectionImporters::fromText);
}

Result fromPasswordFile(const QString& home) {
    return fromTextFile(home + QStringLiteral("/.pgpass"), QStringLiteral(".pgpass"),
                        &ConnectionImporters::fromPgpass);
}

Result fromServiceFile(const QString& home) {
    return fromTextFile(home + QStringLiteral("/.pg_service.conf"),
                        QStringLiteral(".pg_service.conf"), &ConnectionImporters::fromPgService);
}

QList<ImportCandidate> reviewed(const QList<ImportCandidate>& candidates,
                                const ConnectionStore& store) {
    // Works on copies: the caller's list and the store stay as they were, and the marks are only
    // in the returned list.
    std::vector<ImportCandidate> list(candidates.begin(), candidates.end());
    const std::vector<ConnectionProfile> saved(store.profiles().begin(), store.profiles().end());
    const auto marked = ConnectionImporters::markDuplicates(std::move(list), saved);
    return QList<ImportCandidate>(marked.begin(), marked.end());
}

// The coroutine owns its list but only refers to the store, which must outlive the returned task.
QCoro::Task<void> commit(ConnectionStore& store, QList<ImportCandidate> chosen) {
    for (const ImportCandidate& candidate : chosen) {
        // The await sits inside the try, so a failure that arrives after suspension is caught too.
        // It is only logged: the remaining candidates are still saved, and the caller isn't told
        // which one failed.
        try {
            QCoro::Task<void> saving = store.upsertAsync(candidate.profile, candidate.password);
            co_await std::move(saving);
        } catch (const std::exception& error) {
            qCWarning(Logging::category("Welcome"))
                << "An imported connection wasn't saved:" << error.what();
        }
    }
}

} // namespace velto::ConnectionImport
