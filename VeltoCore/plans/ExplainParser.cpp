#include "VeltoCore/plans/ExplainParser.h"

#include <nlohmann/json.hpp>

#include <QSet>

#include <cmath>
#include <cstdio>

namespace velto::ExplainParser {

namespace {

using json = nlohmann::json;

// JSON nesting beyond this is no plan PostgreSQL prints (its plans nest a few dozen levels)
// and would only make the recursive walks below deep.
constexpr int kMaxDepth = 2000;

const QStringList& leadingDetailKeys() {
    static const QStringList keys = {"Index Cond",
                                     "Recheck Cond",
                                     "Filter",
                                     "Rows Removed by Filter",
                                     "Join Filter",
                                     "Rows Removed by Join Filter",
                                     "Hash Cond",
                                     "Merge Cond",
                                     "Sort Key",
                                     "Sort Method",
                                     "Sort Space Used",
                                     "Sort Space Type",
                                     "Group Key",
                                     "Hash Buckets",
                                     "Hash Batches",
                                     "Peak Memory Usage",
                                     "Heap Fetches",
                                     "Output",
                                     "Parent Relationship",
                                     "Parallel Aware",
                                     "Workers Planned"};
    return keys;
}

const QSet<QString>& fieldKeys() {
    static const QSet<QString> keys = {
        "Node Type",          "Relation Name",       "Schema",           "Alias",
        "Index Name",         "Join Type",           "Strategy",         "Startup Cost",
        "Total Cost",         "Plan Rows",           "Plan Width",       "Actual Startup Time",
        "Actual Total Time",  "Actual Rows",         "Actual Loops",     "Shared Hit Blocks",
        "Shared Read Blocks", "Temp Written Blocks", "Workers Launched", "Plans"};
    return keys;
}

std::optional<QString> text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<double> number(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<int64_t> integer(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
        return std::nullopt;
    }
    return static_cast<int64_t>(value); // fraction dropped
}

QString displayText(const json& value) {
    switch (value.type()) {
    case json::value_t::array: {
        QStringList parts;
        for (const json& element : value) {
            parts << displayText(element);
        }
        return parts.join(QLatin1String(", "));
    }
    case json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("yes") : QStringLiteral("no");
    case json::value_t::number_integer:
        return QString::number(value.get<int64_t>());
    case json::value_t::number_unsigned:
        return QString::number(value.get<uint64_t>());
    case json::value_t::number_float: {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.0f", d);
            return QString::fromLatin1(buffer);
        }
        return QString::fromStdString(value.dump());
    }
    case json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    default:
        return QString::fromStdString(value.dump());
    }
}

PlanNode parseNode(const json& object, int& counter) {
    PlanNode node;
    node.id = counter++;
    node.nodeType = text(object, "Node Type").value_or(QStringLiteral("?"));
    node.relation = text(object, "Relation Name");
    node.schema = text(object, "Schema");
    node.alias = text(object, "Alias");
    node.index = text(object, "Index Name");
    node.joinType = text(object, "Join Type");
    node.strategy = text(object, "Strategy");
    node.startupCost = number(object, "Startup Cost").value_or(0);
    node.totalCost = number(object, "Total Cost").value_or(0);
    node.planRows = number(object, "Plan Rows").value_or(0);
    node.planWidth = integer(object, "Plan Width").value_or(0);
    node.actualStartupTime = number(object, "Actual Startup Time");
    node.actualTotalTime = number(object, "Actual Total Time");
    node.actualRows = number(object, "Actual Rows");
    node.loops = number(object, "Actual Loops");
    node.sharedHitBlocks = integer(object, "Shared Hit Blocks");
    node.sharedReadBlocks = integer(object, "Shared Read Blocks");
    node.tempWrittenBlocks = integer(object, "Temp Written Blocks");
    node.workersLaunched = integer(object, "Workers Launched");

    const auto plans = object.find("Plans");
    if (plans != object.end() && plans->is_array() &&
        std::all_of(plans->begin(), plans->end(), [](const json& e) { return e.is_object(); })) {
        node.children.reserve(plans->size());
        for (const json& child : *plans) {
            node.children.push_back(parseNode(child, counter));
        }
    }

    QSet<QString> taken;
    for (const QString& key : leadingDetailKeys()) {
        const auto it = object.find(key.toStdString());
        if (it != object.end()) {
            node.details.append({key, displayText(*it)});
            taken.insert(key);
        }
    }
    // nlohmann keeps object keys sorted by their UTF-8 bytes: code-point order.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!fieldKeys().contains(key) && !taken.contains(key)) {
            node.details.append({key, displayText(it.value())});
        }
    }
    return node;
}

ExplainResult parseDocument(const json& document) {
    if (!document.is_array() || document.empty() ||
        !std::all_of(document.begin(), document.end(),
                     [](const json& e) { return e.is_object(); })) {
        throw ParseError{};
    }
    const json& first = document.front();
    if (first.empty()) {
        throw ParseError{};
    }
    const auto plan = first.find("Plan");
    if (plan == first.end() || !plan->is_object()) {
        throw ParseError{};
    }
    ExplainResult result;
    int counter = 0;
    result.root = parseNode(*plan, counter);

    std::optional<double> total;
    if (const auto execution = number(first, "Execution Time")) {
        result.executionTime = execution;
        total = execution;
    } else {
        total = result.root.totalTime();
    }
    result.root.computeExclusiveTimes(total);

    const auto triggers = first.find("Triggers");
    if (triggers != first.end() && triggers->is_array() &&
        std::all_of(triggers->begin(), triggers->end(),
                    [](const json& e) { return e.is_object(); })) {
        for (const json& trigger : *triggers) {
            const auto name = text(trigger, "Trigger Name");
            const auto time = number(trigger, "Time");
            if (name && time) {
                result.triggers.append({*name, *time});
            }
        }
    }
    result.planningTime = number(first, "Planning Time");
    return result;
}

} // namespace

const char* ParseError::what() const noexcept {
    return "This isn\u2019t EXPLAIN (FORMAT JSON) output.";
}

QString ParseError::message() {
    return QString::fromUtf8(ParseError{}.what());
}

ExplainResult parse(const QByteArray& utf8) {
    json document;
    try {
        document = json::parse(utf8.constBegin(), utf8.constEnd(),
                               [](int depth, json::parse_event_t, json&) {
                                   if (depth > kMaxDepth) {
                                       throw ReadError("The JSON text nests too deeply.");
                                   }
                                   return true;
                               });
    } catch (const json::exception& error) {
        throw ReadError(error.what());
    }
    if (!document.is_array() && !document.is_object()) {
        throw ReadError("The JSON text's top level is neither an array nor an object.");
    }
    return parseDocument(document);
}

ExplainResult parse(const QString& text) {
    return parse(text.toUtf8());
}

} // namespace velto::ExplainParser
