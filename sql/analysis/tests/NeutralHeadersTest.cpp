// The engine-neutral layer is what every engine client includes: it must compile
// together with the SQL toolkit's own QueryParameters namespace, and none of its
// headers may bring in libpq (checked by reading them).

#include "ClientCore/ConnectionActor.h"
#include "ClientCore/DatabaseConnection.h"
#include "sql/analysis/QueryParameters.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace velto;

TEST(NeutralLayer, CompilesBesideTheQueryParametersNamespace) {
    StatementParameters parameters = QList<std::optional<QString>>{QStringLiteral("1")};
    EXPECT_EQ(parameters->size(), 1);
}

TEST(NeutralLayer, NoHeaderIncludesLibpq) {
    const QDir dir(QStringLiteral(VELTO_SOURCE_DIR "/ClientCore"));
    const QStringList headers = dir.entryList({QStringLiteral("*.h")}, QDir::Files);
    ASSERT_FALSE(headers.isEmpty());
    for (const QString& name : headers) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains("libpq-fe.h") || text.contains("PGresult") ||
                     text.contains("PGconn"))
            << name.toStdString() << " mentions libpq";
    }
}
