// Keystroke latency of the SQL editor: from a key press to a coloured document whose
// statement ranges follow the edit, painted once, offscreen. The full statement split of texts
// over 40,000 units runs later in the background and is timed on its own. Then completion
// (analysis plus ranking) over a catalog of 5,000 tables.

#include "BenchSupport.h"
#include "VeltoCore/completion/CompletionProvider.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "sql/analysis/CompletionAnalyzer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velto;

namespace {

QString sqlText(int lines) {
    QString text;
    text.reserve(lines * 27);
    for (int i = 0; i < lines; ++i) {
        // About 26 units a line: 40,000 lines make a 1 MB text.
        text += QStringLiteral("SELECT c%1 FROM t%2 x;\n")
                    .arg(i % 1000, 3, 10, QLatin1Char('0'))
                    .arg(i, 6, 10, QLatin1Char('0'));
    }
    return text;
}

double millis(qint64 nanos) {
    return static_cast<double>(nanos) / 1e6;
}

void press(QWidget* view, int key, const QString& text) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(view, &event);
}

struct Timing {
    double median;
    double worst;
    double paintedMedian; // the same keystroke followed by one full repaint of the view
    double paintedWorst;
};

Timing typeAt(const QString& text, qsizetype caret, int keys, bool wraps) {
    SQLEditorController controller(text);
    controller.storeSelection({caret, caret});
    SQLEditor editor(&controller, 12, wraps, true);
    editor.resize(900, 700);
    editor.show();
    SQLTextView* view = editor.textView();
    view->ensureCursorVisible();
    // As after opening a file: the first background split has delivered the statements.
    QElapsedTimer wait;
    wait.start();
    while (view->highlighter().hasPendingSplit() && wait.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    std::vector<double> samples;
    std::vector<double> painted;
    for (int i = 0; i < keys + 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (i % 2 == 0) {
            press(view, Qt::Key_X, QStringLiteral("x"));
        } else {
            press(view, Qt::Key_Backspace, QString());
        }
        // The document is coloured and its statements follow the edit once the key returns.
        const double ms = millis(timer.nsecsElapsed());
        view->viewport()->repaint();
        const double withPaint = millis(timer.nsecsElapsed());
        if (i >= 10) { // the first keys pay for fonts and the first layout
            samples.push_back(ms);
            painted.push_back(withPaint);
        }
    }
    QCoreApplication::processEvents();
    return {bench::median(samples), bench::maximum(samples), bench::median(painted),
            bench::maximum(painted)};
}

double backgroundSplit(const QString& text) {
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto ranges = SQLSyntaxHighlighter::split(text, SQLDialect::postgres);
        samples.push_back(millis(timer.nsecsElapsed()));
        if (ranges.empty()) {
            std::abort();
        }
    }
    return bench::median(samples);
}

Catalog bigCatalog() {
    Catalog catalog(150000, QStringLiteral("app"), {QStringLiteral("public")});
    catalog.schemas = {{1, QStringLiteral("public"), std::nullopt, {}},
                       {2, QStringLiteral("archive"), std::nullopt, {}}};
    for (OID i = 0; i < 5000; ++i) {
        CatalogRelation relation;
        relation.oid = 1000 + i;
        relation.schemaOID = i % 5 == 0 ? 2 : 1;
        relation.schemaName = i % 5 == 0 ? QStringLiteral("archive") : QStringLiteral("public");
        relation.name = QStringLiteral("table_%1").arg(i);
        relation.estimatedRows = i * 37;
        QList<CatalogColumn> columns;
        for (qint16 c = 1; c <= 12; ++c) {
            CatalogColumn column;
            column.relationOID = relation.oid;
            column.number = c;
            column.name = QStringLiteral("column_%1").arg(c);
            column.typeName = QStringLiteral("integer");
            columns.append(column);
        }
        catalog.relations.insert(relation.oid, relation);
        catalog.columns.insert(relation.oid, columns);
    }
    return catalog;
}

double completion(const Catalog& catalog, const QString& text, qsizetype caret) {
    std::vector<double> samples;
    qsizetype count = 0;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto request = CompletionAnalyzer::request(text, caret, SQLDialect::postgres);
        const auto items = CompletionProvider::items(request, &catalog, {}, {});
        samples.push_back(millis(timer.nsecsElapsed()));
        count = items.size();
    }
    if (count == 0) {
        std::fprintf(stderr, "no items for %s\n", qPrintable(text));
        std::abort();
    }
    return bench::median(samples);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int keys = static_cast<int>(bench::countArgument(argc, argv, 1, 200));
    bench::printLoad("start");

    const QString large = sqlText(40'000);
    const QString small = sqlText(4'000);
    std::printf("figure: text_size_1mb %lld units\n", static_cast<long long>(large.size()));
    struct Case {
        const char* name;
        const QString& text;
        qsizetype caret;
    };
    const Case cases[] = {
        {"1mb_middle", large, large.size() / 2 - 3},
        {"1mb_end", large, large.size()},
        {"100kb_middle", small, small.size() / 2 - 3},
        {"100kb_end", small, small.size()},
    };
    double worstMedian = 0;
    double worstKey = 0;
    // A second argument keeps only the cases whose name holds it (for profiling one case).
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Case& c : cases) {
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos) {
            continue;
        }
        const Timing t = typeAt(c.text, c.caret, keys, true);
        std::printf("figure: keystroke_%s_median %.3f ms\n", c.name, t.median);
        std::printf("figure: keystroke_%s_worst %.3f ms\n", c.name, t.worst);
        std::printf("figure: keystroke_painted_%s_median %.3f ms\n", c.name, t.paintedMedian);
        std::printf("figure: keystroke_painted_%s_worst %.3f ms\n", c.name, t.paintedWorst);
        worstMedian = std::max(worstMedian, t.median);
        worstKey = std::max(worstKey, t.worst);
    }
    // Without wrapping the view's own line count stays out of each key.
    for (const Case& c : cases) {
        if (!only.empty()) {
            break;
        }
        const Timing t = typeAt(c.text, c.caret, keys, false);
        std::printf("figure: keystroke_%s_nowrap_median %.3f ms\n", c.name, t.median);
        std::printf("figure: keystroke_%s_nowrap_worst %.3f ms\n", c.name, t.worst);
    }
    std::printf("figure: background_split_1mb %.3f ms\n", backgroundSplit(large));

    const Catalog catalog = bigCatalog();
    const double relations = completion(catalog, QStringLiteral("SELECT * FROM "), 14);
    const QString qualified = QStringLiteral("SELECT t. FROM table_42 t");
    const double columns = completion(catalog, qualified, 9);
    std::printf("figure: completion_relations_5000 %.3f ms\n", relations);
    std::printf("figure: completion_qualified_columns %.3f ms\n", columns);

    // Against the budgets (4 ms median, 16 ms worst, 10 ms completion): at most 1 meets them.
    std::printf("ratio: keystroke_median_to_budget %.3f\n", worstMedian / 4.0);
    std::printf("ratio: keystroke_worst_to_budget %.3f\n", worstKey / 16.0);
    std::printf("ratio: completion_to_budget %.3f\n", std::max(relations, columns) / 10.0);
    bench::printLoad("end");
    return 0;
}
