/*
 * Opens a connection and blocks until it is ready; a failed open reaches the caller as an
 * exception.
 */
#include "VeltoCore/catalog/tests/SQLiteFixture.h"

#include "SQLiteClient/SQLiteConnection.h"

#include <QCoroFuture>

namespace velto::test {

std::shared_ptr<DatabaseConnection> openSQLite(const QString& path) {
    auto future = SQLiteConnection::open(path, false, false, QStringLiteral("catalog-test"));
    future.waitForFinished();
    return future.result();
}

} // namespace velto::test
