// Query history and plan figures. Budgets: a search (200 newest matches of a prefix search
// over 100,000 entries) 5 ms median; recording one entry 1 ms median on the history's queue;
// a 10,000-node PostgreSQL JSON plan parsed and rendered as text 50 ms.
//
// There is no peer for these: each `ratio:` line is our median divided by the budget, so
// a value at or below 1 meets it.

#include "BenchSupport.h"

#include "VeltoCore/history/QueryHistory.h"
#include "VeltoCore/plans/ExplainParser.h"
#include "VeltoCore/plans/PlanText.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

using namespace velto;
using Clock = std::chrono::steady_clock;

namespace {

// This thread's CPU time: the plan work is single-threaded, and on a shared machine the
// wall clock also counts the time other processes held the core.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString statementText(int i) {
    static const char* verbs[] = {"SELECT", "UPDATE", "DELETE FROM", "INSERT INTO"};
    return QStringLiteral("%1 customer_%2 WHERE order_id = %3 AND note = 'batch %4'")
        .arg(QLatin1String(verbs[i % 4]))
        .arg(i % 1000)
        .arg(i)
        .arg(i % 37);
}

nlohmann::json planNode(int& remaining, int depth, std::mt19937& rng) {
    --remaining;
    nlohmann::json node = {
        {"Node Type", depth % 3 == 0 ? "Hash Join" : (depth % 3 == 1 ? "Seq Scan" : "Sort")},
        {"Parallel Aware", false},
        {"Relation Name", "orders"},
        {"Alias", "o"},
        {"Startup Cost", 1.5},
        {"Total Cost", 1234.56},
        {"Plan Rows", 100},
        {"Plan Width", 42},
        {"Actual Startup Time", 0.01},
        {"Actual Total Time", 1.0 + double(rng() % 1000) / 100},
        {"Actual Rows", 99},
        {"Actual Loops", 1},
        {"Filter", "((status)::text = 'shipped'::text)"},
        {"Rows Removed by Filter", 12},
        {"Shared Hit Blocks", 12},
        {"Shared Read Blocks", 3},
        {"Output", {"o.id", "o.status", "o.total"}},
    };
    nlohmann::json children = nlohmann::json::array();
    const int fanout = depth < 40 ? 3 : 0;
    for (int c = 0; c < fanout && remaining > 0; ++c) {
        children.push_back(planNode(remaining, depth + 1, rng));
    }
    if (!children.empty()) {
        node["Plans"] = children;
    }
    return node;
}

// Breadth-first so that the tree is bushy (about 9 levels), as real plans are wide rather
// than deep.
nlohmann::json bigPlan(int nodes) {
    std::mt19937 rng(7);
    int dummy = 1;
    nlohmann::json root = planNode(dummy, 0, rng);
    root.erase("Plans");
    int made = 1;
    std::vector<nlohmann::json*> level{&root};
    int depth = 1;
    while (made < nodes) {
        std::vector<nlohmann::json*> next;
        for (nlohmann::json* parent : level) {
            (*parent)["Plans"] = nlohmann::json::array();
            for (int c = 0; c < 3 && made < nodes; ++c) {
                int one = 1;
                nlohmann::json child = planNode(one, depth, rng);
                child.erase("Plans");
                (*parent)["Plans"].push_back(child);
                ++made;
            }
        }
        for (nlohmann::json* parent : level) {
            for (auto& child : (*parent)["Plans"]) {
                next.push_back(&child);
            }
        }
        level = next;
        ++depth;
    }
    return nlohmann::json::array(
        {{{"Plan", root}, {"Planning Time", 1.2}, {"Execution Time", 50.0}}});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Velto/history.sqlite"));
    auto history = std::make_unique<QueryHistory>(path);
    const QUuid profile = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();

    // Recording: batches of 1,000 dispatched at once, each timed until the queue has stored
    // them (a fetch queued behind them answers only then); the per-entry time is the batch's
    // time divided by its size. The caller's own cost is timed per call.
    std::vector<double> perEntry;
    std::vector<double> callerCost;
    const int batches = 100;
    const int batch = 1000;
    for (int b = 0; b < batches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            const int n = b * batch + i;
            const auto callStart = Clock::now();
            history->record(n % 5 == 0 ? other : profile, statementText(n), n % 11 != 0, n % 100,
                            SQLDialect::postgres);
            if (i % 50 == 0) {
                callerCost.push_back(ms(Clock::now() - callStart));
            }
        }
        history->entries(profile, QString(), 0).result();
        perEntry.push_back(ms(Clock::now() - start) / batch);
    }

    // Searching: 100 prefix searches with the history view's limit of 200.
    const char* searches[] = {"sel",    "upd cust", "customer_1",  "batch 3", "order",
                              "del 12", "ins note", "customer_99", "sel 4",   "shipped"};
    std::vector<double> searchAll;
    std::vector<double> searchProfile;
    for (int round = 0; round < 10; ++round) {
        for (const char* s : searches) {
            auto start = Clock::now();
            const auto found = history->entries(std::nullopt, QString::fromLatin1(s), 200).result();
            searchAll.push_back(ms(Clock::now() - start));
            start = Clock::now();
            history->entries(profile, QString::fromLatin1(s), 200).result();
            searchProfile.push_back(ms(Clock::now() - start));
            (void)found;
        }
    }

    // The plan.
    const QString json = QString::fromStdString(bigPlan(10000).dump());
    std::vector<double> parseRender;
    std::vector<double> parseOnly;
    std::vector<double> parseRenderCpu;
    size_t lines = 0;
    for (int round = 0; round < 15; ++round) {
        const double cpuStart = threadCpuMs();
        const auto start = Clock::now();
        const ExplainResult plan = ExplainParser::parse(json);
        const auto parsed = Clock::now();
        const QString text = PlanText::render(plan);
        parseOnly.push_back(ms(parsed - start));
        parseRender.push_back(ms(Clock::now() - start));
        parseRenderCpu.push_back(threadCpuMs() - cpuStart);
        lines = size_t(text.count(QLatin1Char('\n')) + 1);
    }

    std::printf("figure: history_record_per_entry_median %.4f ms\n", median(perEntry));
    std::printf("figure: history_record_caller_median %.4f ms\n", median(callerCost));
    std::printf("figure: history_search_median %.3f ms\n", median(searchAll));
    std::printf("figure: history_search_profile_median %.3f ms\n", median(searchProfile));
    std::printf("figure: history_search_max %.3f ms\n",
                *std::max_element(searchAll.begin(), searchAll.end()));
    std::printf("figure: plan_10000_parse_median %.3f ms\n", median(parseOnly));
    std::printf("figure: plan_10000_parse_render_median %.3f ms\n", median(parseRender));
    std::printf("figure: plan_10000_parse_render_cpu_median %.3f ms\n", median(parseRenderCpu));
    std::printf("figure: plan_10000_text_lines %zu lines\n", lines);
    std::printf("figure: plan_10000_json_size %lld bytes\n",
                static_cast<long long>(json.toUtf8().size()));
    std::printf("ratio: history_record_vs_1ms_budget %.3f\n", median(perEntry) / 1.0);
    std::printf("ratio: history_search_vs_5ms_budget %.3f\n", median(searchAll) / 5.0);
    std::printf("ratio: plan_parse_render_vs_50ms_budget %.3f\n", median(parseRender) / 50.0);
    std::printf("ratio: plan_parse_render_cpu_vs_50ms_budget %.3f\n",
                median(parseRenderCpu) / 50.0);
    return 0;
}
