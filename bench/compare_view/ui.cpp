// The compare views offscreen, as main-thread stalls: one keystroke of the filter over
// 20,000 differences (the model regroups, the list takes the new rows and paints), and the
// side-by-side of two 5,000-line bodies that differ in 50 lines, built and painted in the
// detail's scroll view. A stall is the longest single step: the event itself, or one turn of
// the event loop that follows it until nothing is pending.

#include "Velto/compare/DifferenceDetail.h"
#include "Velto/compare/DifferenceList.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>

#include <algorithm>
#include <cstdio>
#include <functional>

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

/// 2,000 tables, each with its own difference and nine of its columns.
QList<SchemaDifference> differences() {
    QList<SchemaDifference> out;
    for (int t = 0; t < 2000; ++t) {
        const QString table = QStringLiteral("public.table_%1").arg(t, 4, 10, QLatin1Char('0'));
        SchemaDifference d;
        d.id = QStringLiteral("table:") + table;
        d.kind = SchemaDifference::ObjectKind::table;
        d.name = table;
        d.change =
            t % 7 == 0 ? SchemaDifference::Change::removed : SchemaDifference::Change::changed;
        d.risk = t % 7 == 0 ? SchemaDifference::Risk::dataLoss : SchemaDifference::Risk::none;
        out.append(d);
        for (int c = 0; c < 9; ++c) {
            SchemaDifference col;
            col.kind = SchemaDifference::ObjectKind::column;
            col.name = QStringLiteral("column_%1").arg(c);
            col.id = QStringLiteral("column:") + table + u'.' + col.name;
            col.parent = table;
            col.change = SchemaDifference::Change::added;
            col.details = {QStringLiteral("Type integer → bigint")};
            col.risk = c == 3 ? SchemaDifference::Risk::mayFail : SchemaDifference::Risk::none;
            out.append(col);
        }
    }
    return out;
}

double millis(qint64 nanos) {
    return double(nanos) / 1e6;
}

/// The longest of: the action, then each turn of the loop until nothing is left to do.
double stall(QApplication& app, const std::function<void()>& action) {
    QElapsedTimer timer;
    timer.start();
    action();
    double worst = millis(timer.nsecsElapsed());
    for (int turn = 0; turn < 20; ++turn) {
        timer.restart();
        app.processEvents();
        worst = std::max(worst, millis(timer.nsecsElapsed()));
    }
    return worst;
}

void press(QWidget* widget, int key, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &up);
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

    // The filter: a keystroke that narrows, one that narrows further, one that widens.
    model->setDifferences(differences());
    {
        DifferenceList list(model);
        list.resize(360, 800);
        list.show();
        stall(app, [] {});
        QLineEdit* field = list.filterField();
        field->setFocus();
        double worst = 0;
        worst = std::max(worst, stall(app, [&] { press(field, Qt::Key_1, QStringLiteral("1")); }));
        worst = std::max(worst, stall(app, [&] { press(field, Qt::Key_2, QStringLiteral("2")); }));
        worst = std::max(worst, stall(app, [&] { press(field, Qt::Key_Backspace, QString()); }));
        worst = std::max(worst, stall(app, [&] { press(field, Qt::Key_Backspace, QString()); }));
        std::printf(
            "filter_keystroke_stall: %.1f ms (%lld differences, %lld rows shown at the end)\n",
            worst, qlonglong(model->differences().size()), qlonglong(list.rows()->rowCount()));
    }

    // The side-by-side in a scroll view as the detail shows it.
    {
        QScrollArea pane;
        pane.setWidgetResizable(true);
        pane.resize(900, 700);
        pane.show();
        stall(app, [] {});
        const double worst = stall(app, [&] {
            pane.setWidget(new SideBySide({QStringLiteral("a"), body(5000, 1)},
                                          {QStringLiteral("b"), body(5000, 0)}));
        });
        std::printf("side_by_side_stall: %.1f ms\n", worst);
    }
    return 0;
}
