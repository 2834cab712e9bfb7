#include "VeltoCore/catalog/ValueFormatting.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using velto::ValueFormatting::abbreviatedCount;

TEST(AbbreviatedCount, Table) {
    const struct {
        qint64 count;
        const char* text;
    } rows[] = {
        {0, "0"},          {999, "999"},       {-999, "-999"},           {-42, "-42"},
        {1000, "1K"},      {1500, "1.5K"},     {-1500, "-1.5K"},         {9949, "9.9K"},
        {9960, "10K"},     {12345, "12K"},     {999999, "1000K"},        {1000000, "1M"},
        {2500000, "2.5M"}, {1000000000, "1B"}, {2500000000000, "2500B"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(abbreviatedCount(row.count).toStdString(), row.text);
    }
}

TEST(AbbreviatedCount, DecimalPointWhateverTheProcessLocale) {
    // Went wrong: the count was formatted with printf, which follows LC_NUMERIC,
    // so a process running in a German locale showed 1,5K.
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty()) {
        GTEST_SKIP() << "localedef is not installed; no decimal-comma locale to test with";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess build;
    build.start(localedef,
                {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                 QStringLiteral("UTF-8"), folder.filePath(QStringLiteral("de_DE.UTF-8"))});
    ASSERT_TRUE(build.waitForFinished(60000));
    const QByteArray previousPath = qgetenv("LOCPATH");
    qputenv("LOCPATH", folder.path().toLocal8Bit());
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        qputenv("LOCPATH", previousPath);
        GTEST_SKIP() << "the de_DE locale could not be built here";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale should use a decimal comma";

    EXPECT_EQ(abbreviatedCount(1500), u"1.5K");
    EXPECT_EQ(abbreviatedCount(-2500000), u"-2.5M");

    std::setlocale(LC_NUMERIC, previous.c_str());
    if (previousPath.isEmpty()) {
        qunsetenv("LOCPATH");
    } else {
        qputenv("LOCPATH", previousPath);
    }
}
