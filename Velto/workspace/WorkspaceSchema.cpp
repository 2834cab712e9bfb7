// The window's operations on catalog objects: resolving a sidebar row, running a confirmed
// drop, truncate, rename or refresh, reading and showing definitions, and new-object
// starters.

#include "Velto/workspace/WorkspaceModel.h"

#include "VeltoCore/changes/CommitFailure.h"
#include "sql/SQLQuote.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace velto {

// Setting an action equal to the current one returns early, so the signal is emitted only on a
// real change and a slot that writes the same value back can't loop.
void WorkspaceModel::setPendingSchemaAction(std::optional<SchemaAction> action) {
    if (m_pendingSchemaAction == action) {
        return;
    }
    // The member is stored before the signal goes out: a slot that reads it must already see the
    // new action.
    m_pendingSchemaAction = std::move(action);
    emit pendingSchemaActionChanged();
}

// Looks the row up in the catalog the session holds now, not in what the sidebar drew. Relations,
// functions and types match by oid, so a renamed one is still found; extensions match by name.
// Without a catalog, or when the object has gone since, the result is empty and the caller has
// nothing to act on.
std::optional<SchemaObject> WorkspaceModel::schemaObject(const SidebarTarget& target) const {
    const std::shared_ptr<const Catalog>& catalog = m_session->catalog();
    if (!catalog) {
        return std::nullopt;
    }
    if (const auto* relation = std::get_if<SidebarTarget::Relation>(&target.value)) {
        auto it = catalog->relations.constFind(relation->oid);
        if (it == catalog->relations.constEnd()) {
            return std::nullopt;
        }
        return SchemaObject::relation(*it);
    }
    if (const auto* function = std::get_if<SidebarTarget::Function>(&target.value)) {
        for (const CatalogFunction& f : catalog->functions) {
            if (f.oid == function->oid) {
                return SchemaObject::function(f);
            }
        }
        return std::nullopt;
    }
    if (const auto* type = std::get_if<SidebarTarget::Type>(&target.value)) {
        for (const CatalogType& t : catalog->types) {
            if (t.oid == type->oid) {
                return SchemaObject::type(t);
            }
        }
        return std::nullopt;
    }
    if (const auto* extension = std::get_if<SidebarTarget::ExtensionNamed>(&target.value)) {
        for (const CatalogExtension& e : catalog->extensions) {
            if (e.name == extension->name) {
                return SchemaObject::extensionItem(e);
            }
        }
    }
    return std::nullopt;
}

// Failures caught here come back as the returned error; an empty result means the statement ran
// and the catalog reload was awaited. The statement is taken by value because the coroutine still
// needs it after the caller's own string may be gone.
QCoro::Task<std::optional<PGError>> WorkspaceModel::runSchemaStatement(QString statement) {
    // This copy keeps the session alive across the awaits. Nothing below touches a member, so the
    // window may close while the statement runs.
    std::shared_ptr<DatabaseSession> session = m_session;
    const CommitFraming framing = session->transactionIndicator();
    std::optional<PGError> failure;
    try {
        if (session->profile().engine() == DatabaseEngine::mysql) {
            // MySQL commits around every DDL statement: a savepoint framing it would be gone
            // by its release and fail a statement that ran. It goes alone, as the sheet warns.
            co_await session->queryOnPrimary(statement, std::nullopt);
            // The implicit commit may have ended a transaction that was open, so the session's
            // transaction state is brought up to date before the catalog is reloaded.
            co_await session->refreshTransactionState();
        } else {
            QStringList statements{statement};
            co_await session->applyStatements(std::move(statements), framing);
        }
    } catch (const CommitFailure& f) {
        // A conflict keeps only its message, under the internal kind. An unknown outcome keeps the
        // original error and changes just its message. Other kinds pass their error on untouched.
        switch (f.kind) {
        case CommitFailure::Kind::conflict:
            failure = PGError(PGError::Kind::internal, f.message());
            break;
        case CommitFailure::Kind::outcomeUnknown: {
            // The message says the statement may have run; the error's own does not.
            PGError error = f.error;
            error.setMessage(f.message());
            failure = error;
            break;
        }
        default:
            failure = f.error;
        }
    } catch (const PGError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = PGError(PGError::Kind::internal, QString::fromUtf8(error.what()));
    }
    // Returning here keeps the reload below for statements that reported success.
    if (failure) {
        co_return failure;
    }
    co_await session->reloadCatalog();
    co_return std::nullopt;
}

// Relations, plain functions and types are read through the session; aggregates and extensions are
// answered from the catalog entry alone. Errors from the session are not caught here:
// readDefinition turns them into a message. The object is held by value so that it lives in the
// coroutine's frame while a read is suspended.
QCoro::Task<QString> WorkspaceModel::definitionText(SchemaObject object) {
    std::shared_ptr<DatabaseSession> session = m_session;
    if (const CatalogRelation* relation = object.asRelation()) {
        QString text = co_await session->relationDefinition(*relation);
        // The note is itself an SQL comment ending in a newline, so the definition below it starts
        // on a line of its own.
        if (relation->kind == RelationKind::materializedView) {
            text.prepend(QStringLiteral("-- A materialized view can’t be replaced in place: drop "
                                        "it first to change its query.\n"));
        }
        co_return text;
    }
    if (const CatalogFunction* function = object.asFunction()) {
        if (function->kind == FunctionKind::aggregate) {
            co_return QStringLiteral("-- ") + function->name + u'(' + function->arguments +
                QStringLiteral(") is an aggregate; PostgreSQL has no CREATE statement to print "
                               "for it.\n");
        }
        QString text = co_await session->functionDefinition(function->oid);
        co_return text;
    }
    if (const CatalogType* type = object.asType()) {
        QString text = co_await session->typeDefinition(*type);
        co_return text;
    }
    // Dereferenced unchecked: the three branches above have returned for the other kinds, so an
    // extension is what remains. A new kind of object needs its own branch before this line.
    const CatalogExtension& extension = *object.asExtension();
    // The names go through identifier quoting because an extension such as uuid-ossp has a hyphen
    // and is a syntax error unquoted. The version is a string, so it is quoted as a literal.
    co_return QStringLiteral("CREATE EXTENSION IF NOT EXISTS ") +
        SQLQuote::postgresIdentifier(extension.name) + QStringLiteral(" WITH SCHEMA ") +
        SQLQuote::postgresIdentifier(extension.schemaName) + QStringLiteral(" VERSION ") +
        SQLQuote::postgresLiteral(extension.version) + QStringLiteral(";\n");
}

namespace {

/// The definition, or the message the window shows when it can't be read.
struct DefinitionRead {
    // Empty means the read failed and the other field says why. A definition that is an empty
    // string still counts as read.
    std::optional<QString> text;
    QString failure;
};

// The model is used only to start definitionText, which copies the session before its first await.
// The callers can therefore check for a closed window after this returns.
QCoro::Task<DefinitionRead> readDefinition(WorkspaceModel* model, SchemaObject object) {
    // Taken first, because the object is moved away below and the failure message still needs its
    // kind.
    const QString kind = object.kindName();
    QString reason;
    try {
        // g++ 12 mishandles a co_await inside a braced initialiser: the text comes first.
        QString text = co_await model->definitionText(std::move(object));
        co_return DefinitionRead{std::move(text), {}};
    } catch (const PGError& error) {
        reason = error.message;
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    }
    co_return DefinitionRead{std::nullopt, QStringLiteral("Couldn’t read the ") + kind +
                                               QStringLiteral("’s definition: ") + reason};
}

} // namespace

QCoro::Task<void> WorkspaceModel::showDefinition(SchemaObject object) {
    // Becomes null if the window's model is destroyed during the await. After it, members are
    // reached only through this pointer, once checked.
    QPointer<WorkspaceModel> self(this);
    const DefinitionRead read = co_await readDefinition(this, std::move(object));
    if (!self) {
        co_return;
    }
    if (!read.text) {
        self->setSchemaError(read.failure);
        co_return;
    }
    self->newQueryTab(*read.text);
}

// Follows the same path as showDefinition, ending at the clipboard in place of a new tab.
QCoro::Task<void> WorkspaceModel::copyDefinition(SchemaObject object) {
    QPointer<WorkspaceModel> self(this);
    const DefinitionRead read = co_await readDefinition(this, std::move(object));
    if (!self) {
        co_return;
    }
    if (!read.text) {
        self->setSchemaError(read.failure);
        co_return;
    }
    // The clipboard belongs to the GUI application. Under a plain QCoreApplication the cast gives
    // null and the text is dropped without an error.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(*read.text);
    }
}

// Sends nothing to the server itself: it opens a query tab with text to edit, or switches on table
// creation. Tables are settled first for every engine, then PostgreSQL's sections, then views and
// procedures elsewhere.
void WorkspaceModel::newObject(SidebarSection section) {
    const QString s = m_selectedSchema;
    const DatabaseEngine engine = m_session->profile().engine();
    const auto starter = [this](const QString& text) { newQueryTab(text); };
    if (section == SidebarSection::tables) {
        if (engine == DatabaseEngine::redis) {
            starter(QStringLiteral("SET key value\nHSET hash field value\n"));
        } else {
            setCreatingTable(true);
        }
        return;
    }
    // Ends after an empty FROM line and without a terminator, so each caller adds its own: a
    // semicolon, WITH DATA for a materialized view, or nothing for SQL Server.
    const QString viewBody = QStringLiteral(" AS\nSELECT\n  \nFROM \n");
    if (engine == DatabaseEngine::postgres) {
        const QString p = SQLQuote::postgresIdentifier(s);
        switch (section) {
        case SidebarSection::views:
            return starter(QStringLiteral("CREATE VIEW ") + p + QStringLiteral(".new_view") +
                           viewBody + QStringLiteral(";\n"));
        case SidebarSection::materializedViews:
            return starter(QStringLiteral("CREATE MATERIALIZED VIEW ") + p +
                           QStringLiteral(".new_view") + viewBody + QStringLiteral("WITH DATA;\n"));
        case SidebarSection::sequences:
            return starter(
                QStringLiteral("CREATE SEQUENCE ") + p +
                QStringLiteral(".new_sequence AS bigint\n  START WITH 1\n  INCREMENT BY 1;\n"));
        case SidebarSection::functions:
            return starter(QStringLiteral("CREATE OR REPLACE FUNCTION ") + p +
                           QStringLiteral(".new_function(value integer)\nRETURNS integer\nLANGUAGE "
                                          "sql\nIMMUTABLE\nRETURN value + 1;\n"));
        case SidebarSection::types:
            return starter(QStringLiteral("CREATE TYPE ") + p +
                           QStringLiteral(".new_type AS ENUM ('first', 'second');\n"));
        // The CREATE line stays commented out, so running the whole tab only lists what could be
        // installed.
        case SidebarSection::extensions:
            return starter(
                QStringLiteral("-- Extensions available on this server and not yet installed:\n"
                               "SELECT name, default_version, comment\n"
                               "FROM pg_available_extensions\n"
                               "WHERE installed_version IS NULL\n"
                               "ORDER BY name;\n\n"
                               "-- CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA ") +
                p + QStringLiteral(";\n"));
        // With this default every case returns, so the code below the switch never sees
        // PostgreSQL.
        default:
            return starter(QString());
        }
    }
    if (section == SidebarSection::views) {
        switch (engine) {
        case DatabaseEngine::mongodb:
            return starter(QStringLiteral(
                "db.createView('new_view', 'source_collection', [\n  { $match: {} }\n])\n"));
        case DatabaseEngine::mssql:
            return starter(QStringLiteral("CREATE VIEW ") +
                           SQLQuote::qualifiedName(s, u"new_view", SQLDialect::mssql) + viewBody);
        case DatabaseEngine::mysql:
            return starter(QStringLiteral("CREATE VIEW ") +
                           SQLQuote::identifier(s, SQLDialect::mysql) +
                           QStringLiteral(".new_view") + viewBody + QStringLiteral(";\n"));
        // The remaining engines get a bare view name, with no schema in front.
        default:
            return starter(QStringLiteral("CREATE VIEW new_view") + viewBody +
                           QStringLiteral(";\n"));
        }
    }
    // SQL Server's functions section starts a procedure; other engines that reach this point fall
    // through to the blank tab.
    if (section == SidebarSection::functions && engine == DatabaseEngine::mssql) {
        return starter(
            QStringLiteral("CREATE PROCEDURE ") +
            SQLQuote::qualifiedName(s, u"new_procedure", SQLDialect::mssql) +
            QStringLiteral("\n  @id int\nAS\nBEGIN\n  SET NOCOUNT ON;\n  SELECT @id;\nEND\n"));
    }
    // A section without a starter still opens an empty query tab, so the command never ends with
    // nothing to see.
    starter(QString());
}

} // namespace velto
