// The names of the two sides, the migration script, and the files the compare tab writes
// and reads. The script is only ever shown, copied, saved or opened as a query: nothing
// here runs it, whatever the profile and wherever the snapshot came from.

#include "Velto/compare/SchemaCompareModel.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/AppPresenter.h"
#include "VeltoCore/schemadiff/SchemaDiff.h"
#include "VeltoCore/schemadiff/SnapshotConnection.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/FileNames.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace velto {

QString SchemaCompareModel::changedName() const {
    // By default the other side is changed to match this session's database; reversed swaps the
    // roles. With this side prod and the other staging, the script makes staging match prod, or
    // prod match staging when reversed.
    return m_reversed ? thisName() : m_otherName;
}

QString SchemaCompareModel::matchedName() const {
    return m_reversed ? m_otherName : thisName();
}

std::optional<QUuid> SchemaCompareModel::changedProfileID() {
    if (m_reversed) {
        // Reversed, the script is for this session's own database, so there is a profile even when
        // the other side is a snapshot file.
        return m_session->profile().id;
    }
    if (!m_target) {
        return std::nullopt;
    }
    switch (m_target->kind) {
    case Target::Kind::database:
        if (!m_app) {
            return std::nullopt;
        }
        // A database target holds only a name, so its profile is looked up from this session's
        // profile and that name.
        return m_app->databaseProfile(m_session->profile().id, m_target->database);
    case Target::Kind::connection:
        return m_target->connection;
    case Target::Kind::snapshot:
        // A snapshot is a file with no server behind it, so the script can be saved but not opened
        // against it.
        return std::nullopt;
    }
    return std::nullopt;
}

QString SchemaCompareModel::migrationScript() const {
    // The script opens with two header lines, such as "Makes staging match prod (schema public)."
    // and the time of writing. The time is read on each call, so the text shown and the text saved
    // later can differ in that line.
    QString first =
        QStringLiteral("Makes ") + changedName() + QStringLiteral(" match ") + matchedName();
    if (m_schema) {
        first += QStringLiteral(" (schema ") + *m_schema + u')';
    }
    first += u'.';
    const QDateTime at = now();
    const QLocale locale;
    const QString written = QStringLiteral("Written by Velto on ") +
                            locale.toString(at.date(), QStringLiteral("MMM d, yyyy")) +
                            QStringLiteral(" at ") +
                            locale.toString(at.time(), QLocale::ShortFormat) +
                            QStringLiteral(". Review it before running it.");
    return SchemaDiff::migrationScript(includedDifferences(), {first, written});
}

void SchemaCompareModel::openMigration() {
    const auto id = changedProfileID();
    // Both a profile and a handler for opening queries are needed; without either the call does
    // nothing.
    if (!id || !m_openQuery) {
        return;
    }
    m_openQuery(*id, QStringLiteral("Migration to ") + changedName(), migrationScript());
}

QString SchemaCompareModel::proposedMigrationName() const {
    return FileNames::safeFileName(QStringLiteral("migrate-") + changedName(),
                                   QStringLiteral(".sql"));
}

QString SchemaCompareModel::proposedSnapshotName() const {
    return SchemaSnapshot::suggestedFileName(thisName(), now());
}

QString SchemaCompareModel::savedText(const QString& what, const QString& path) {
    const QFileInfo info(path);
    QString folder = QDir::toNativeSeparators(info.absolutePath());
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    if (folder == home) {
        // The separator is part of the test so that only real subfolders are shortened: with home
        // /home/me, /home/me/sql becomes ~/sql, while /home/me2 stays as it is.
        folder = QStringLiteral("~");
    } else if (folder.startsWith(home + QDir::separator())) {
        folder = QStringLiteral("~") + folder.mid(home.size());
    }
    return what + QStringLiteral(" saved as “") + info.fileName() + QStringLiteral("” in ") +
           folder;
}

namespace {

// Written off the main thread (a snapshot of a big schema is megabytes); the model says
// where it went, or why it didn't.
QCoro::Task<void> writeSaved(std::weak_ptr<SchemaCompareModel> weak, QString what, QString path,
                             std::function<void(const QString&)> write) {
    // The worker gets copies of the path and the write function and never touches the model.
    // Exceptions become a message inside it, and an empty result means success.
    QFuture<std::optional<QString>> writing =
        QtConcurrent::run([path, write]() -> std::optional<QString> {
            try {
                write(path);
                return std::nullopt;
            } catch (const PGError& error) {
                return error.message;
            } catch (const std::exception& error) {
                return QString::fromUtf8(error.what());
            }
        });
    const std::optional<QString> failure = co_await writing;
    // The model may have gone during the write. The file is written all the same, and only the
    // report is dropped.
    auto model = weak.lock();
    if (!model) {
        co_return;
    }
    if (failure) {
        model->setError(*failure);
    } else {
        model->setSaved(
            SchemaCompareModel::SavedFile{path, SchemaCompareModel::savedText(what, path)});
    }
}

} // namespace

void SchemaCompareModel::saveMigration() {
    AppPresenter* presenter = m_app ? m_app->presenter() : nullptr;
    if (!presenter) {
        return;
    }
    // The file dialog may outlast the tab, so its callback holds the model weakly and does nothing
    // once it is gone.
    std::weak_ptr<SchemaCompareModel> weak = weak_from_this();
    presenter->chooseNewFile(
        proposedMigrationName(), QString(), {QStringLiteral("application/sql")},
        [weak](std::optional<QString> path) {
            auto self = weak.lock();
            if (!self || !path) {
                return;
            }
            // The script is built only after a path is chosen, from the differences included at
            // that moment. The worker then needs just the bytes.
            const QByteArray bytes = self->migrationScript().toUtf8();
            writeSaved(weak, QStringLiteral("Migration"), *path, [bytes](const QString& to) {
                // QSaveFile writes to a temporary file and replaces the target on commit, so a
                // failed open or write leaves an existing file as it was.
                QSaveFile file(to);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                    !file.commit()) {
                    throw std::runtime_error(file.errorString().toStdString());
                }
            });
        });
}

QCoro::Task<void> SchemaCompareModel::saveSnapshot() {
    // Keeps the model alive across the awaits below, which use its members.
    auto self = shared_from_this();
    // A snapshot already held for this side is reused; otherwise one is read over a connection
    // opened for this purpose.
    std::optional<SchemaSnapshot> snapshot = m_thisSnapshot;
    if (!snapshot) {
        std::shared_ptr<DatabaseConnection> connection;
        // co_await isn't allowed inside a catch block, and the connection must be closed after
        // success and failure alike. The exception is therefore kept here and reported after the
        // close.
        std::exception_ptr failure;
        try {
            connection = co_await SnapshotConnection::open(m_session);
            QStringList names;
            if (m_schema) {
                // A chosen schema limits the snapshot to it; otherwise the names are read from the
                // server.
                names.append(*m_schema);
            } else {
                names = co_await SchemaSnapshot::schemaNames(connection);
            }
            snapshot = co_await SchemaSnapshot::take(connection, names);
        } catch (...) {
            failure = std::current_exception();
        }
        // Null when opening itself failed.
        if (connection) {
            try {
                // An error on closing is ignored: either the snapshot is already complete, or the
                // first failure is the one to report.
                co_await connection->close();
            } catch (const std::exception&) {
            }
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const PGError& error) {
                setError(error.message);
            } catch (const std::exception& error) {
                setError(QString::fromUtf8(error.what()));
            }
            co_return;
        }
    }
    AppPresenter* presenter = m_app ? m_app->presenter() : nullptr;
    if (!presenter) {
        co_return;
    }
    // From here a weak pointer is enough, because the callback carries its own copy of the
    // snapshot.
    std::weak_ptr<SchemaCompareModel> weak = self;
    const QStringList types{QString::fromLatin1("application/json")};
    presenter->chooseNewFile(proposedSnapshotName(), QString(), types,
                             [weak, snapshot = *snapshot](std::optional<QString> path) {
                                 if (!path || weak.expired()) {
                                     return;
                                 }
                                 writeSaved(
                                     weak, QStringLiteral("Snapshot"), *path,
                                     [snapshot](const QString& to) { snapshot.writeFile(to); });
                             });
}

void SchemaCompareModel::openSnapshot() {
    AppPresenter* presenter = m_app ? m_app->presenter() : nullptr;
    if (!presenter) {
        return;
    }
    std::weak_ptr<SchemaCompareModel> weak = weak_from_this();
    presenter->chooseFiles(QStringLiteral("Choose a schema snapshot saved by Velto"),
                           {QStringLiteral("application/json")},
                           [weak](std::optional<QStringList> paths) {
                               auto self = weak.lock();
                               if (!self || !paths || paths->isEmpty()) {
                                   return;
                               }
                               // The target must be set first, since compare reads it. A cancelled
                               // or empty choice returns above and leaves the current target
                               // alone.
                               self->setTarget(Target::ofSnapshot(paths->first()));
                               self->compare();
                           });
}

} // namespace velto
