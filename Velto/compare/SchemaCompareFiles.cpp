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

#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QTimeZone>

namespace velto {

QString SchemaCompareModel::changedName() const {
    return m_reversed ? thisName() : m_otherName;
}

QString SchemaCompareModel::matchedName() const {
    return m_reversed ? m_otherName : thisName();
}

std::optional<QUuid> SchemaCompareModel::changedProfileID() {
    if (m_reversed) {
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
        return m_app->databaseProfile(m_session->profile().id, m_target->database);
    case Target::Kind::connection:
        return m_target->connection;
    case Target::Kind::snapshot:
        return std::nullopt;
    }
    return std::nullopt;
}

QString SchemaCompareModel::migrationScript() const {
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

void SchemaCompareModel::saveMigration() {
    AppPresenter* presenter = m_app ? m_app->presenter() : nullptr;
    if (!presenter) {
        return;
    }
    std::weak_ptr<SchemaCompareModel> weak = weak_from_this();
    presenter->chooseNewFile(proposedMigrationName(), QString(),
                             {QStringLiteral("application/sql")},
                             [weak](std::optional<QString> path) {
                                 auto self = weak.lock();
                                 if (!self || !path) {
                                     return;
                                 }
                                 QSaveFile file(*path);
                                 const QByteArray bytes = self->migrationScript().toUtf8();
                                 if (!file.open(QIODevice::WriteOnly) ||
                                     file.write(bytes) != bytes.size() || !file.commit()) {
                                     self->setError(file.errorString());
                                 }
                             });
}

QCoro::Task<void> SchemaCompareModel::saveSnapshot() {
    auto self = shared_from_this();
    std::optional<SchemaSnapshot> snapshot = m_thisSnapshot;
    if (!snapshot) {
        std::shared_ptr<DatabaseConnection> connection;
        std::exception_ptr failure;
        try {
            connection = co_await SnapshotConnection::open(m_session);
            QStringList names;
            if (m_schema) {
                names.append(*m_schema);
            } else {
                names = co_await SchemaSnapshot::schemaNames(connection);
            }
            snapshot = co_await SchemaSnapshot::take(connection, names);
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection) {
            try {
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
    std::weak_ptr<SchemaCompareModel> weak = self;
    const QStringList types{QString::fromLatin1("application/json")};
    presenter->chooseNewFile(proposedSnapshotName(), QString(), types,
                             [weak, snapshot = *snapshot](std::optional<QString> path) {
                                 auto model = weak.lock();
                                 if (!model || !path) {
                                     return;
                                 }
                                 try {
                                     snapshot.writeFile(*path);
                                 } catch (const PGError& error) {
                                     model->setError(error.message);
                                 } catch (const std::exception& error) {
                                     model->setError(QString::fromUtf8(error.what()));
                                 }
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
                               self->setTarget(Target::ofSnapshot(paths->first()));
                               self->compare();
                           });
}

} // namespace velto
