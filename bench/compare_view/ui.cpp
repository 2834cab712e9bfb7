// The compare views offscreen: the main-thread stall of building the side-by-side of two
// 5,000-line bodies that differ in 50 lines. The filter keystroke over 20,000 differences is
// not measured yet: the list builds one widget per row, which takes minutes at that size.

#include "Velto/compare/DifferenceDetail.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace velto;

namespace {

QString body(int lines, int variant) {
    QString out;
    for (int i = 0; i < lines; ++i) {
        out += (i % 100 == 7 && variant) ? QStringLiteral("  x := x + %1; -- changed\n").arg(i)
                                         : QStringLiteral("  x := x + %1;\n").arg(i);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("bench");
    auto model = SchemaCompareModel::create(DatabaseSession::create(profile, PGConnectionConfig{}),
                                            std::nullopt, nullptr);
    QElapsedTimer timer;
    timer.start();
    SideBySide sides({QStringLiteral("a"), body(5000, 1)}, {QStringLiteral("b"), body(5000, 0)});
    sides.resize(900, 600);
    sides.show();
    app.processEvents();
    std::printf("side_by_side_stall: %.1f ms\n", double(timer.nsecsElapsed()) / 1e6);
    return 0;
}
