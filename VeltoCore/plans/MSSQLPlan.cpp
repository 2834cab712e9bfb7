/*
 * Turns the text of a SQL Server XML showplan into the plan model. The reader first builds an
 * owned tree of elements, refusing input that is malformed, too deep or too large; the search
 * helpers then hand out raw pointers into that tree, so it has to outlive the conversion. From the
 * first statement that carries a query plan, a recursive step converts each operator and its
 * inputs into nodes numbered from one shared counter. Exclusive times come last, since they need
 * the finished tree and the statement's total time.
 */
#include "VeltoCore/plans/MSSQLPlan.h"

#include "platform/NumberText.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>

#include <cmath>
#include <memory>
#include <vector>

namespace velto::MSSQLPlan {

namespace {

// A showplan nests a few levels per operator; these bound what a hostile cell can make us
// hold or walk recursively.
constexpr int kMaxDepth = 1500;
// Counted over the whole document, not per level, so a flat but enormous plan is refused too.
constexpr qsizetype kMaxElements = 2'000'000;

// The element tree of the document: local names and attributes only.
struct Element {
    QString name;
    QHash<QString, QString> attributes; // by local name
    std::vector<std::unique_ptr<Element>> children;
    // Non-owning back link, null for the root. It stays valid because each element lives in its
    // own heap allocation, which does not move when a children vector grows.
    const Element* parent = nullptr;
};

// Builds the tree without recursion: the stack holds the chain of open elements, and its back is
// the parent of the next start tag. Text content is skipped. Throws ParseError on malformed or
// truncated XML, on empty input and when a limit is passed, and the partial tree is freed on the
// way out.
std::unique_ptr<Element> readDocument(const QString& text) {
    QXmlStreamReader reader(text);
    std::unique_ptr<Element> root;
    std::vector<Element*> stack;
    qsizetype count = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The stack is tested before the push, so an element at depth 1500 is accepted and one
            // at 1501 throws. This also bounds the recursion in walk() and parseRelOp(), and in
            // destroying the tree.
            if (stack.size() >= kMaxDepth || ++count > kMaxElements) {
                throw ParseError{};
            }
            auto element = std::make_unique<Element>();
            element->name = reader.name().toString();
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                element->attributes.insert(attribute.name().toString(),
                                           attribute.value().toString());
            }
            // Taken before the move below, which leaves the unique_ptr empty.
            Element* raw = element.get();
            if (stack.empty()) {
                root = std::move(element);
            } else {
                raw->parent = stack.back();
                stack.back()->children.push_back(std::move(element));
            }
            stack.push_back(raw);
        } else if (token == QXmlStreamReader::EndElement) {
            stack.pop_back();
        }
    }
    // A reader error also ends the loop above, so it must be checked here before the tree is used.
    if (reader.hasError() || !root) {
        throw ParseError{};
    }
    return root;
}

// First direct child of that name, or null. A null element is accepted, so lookups can be chained
// without a check at each step.
const Element* firstChild(const Element* element, QStringView name) {
    if (!element) {
        return nullptr;
    }
    for (const auto& child : element->children) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

std::vector<const Element*> children(const Element* element, QStringView name) {
    std::vector<const Element*> out;
    if (!element) {
        return out;
    }
    for (const auto& child : element->children) {
        if (child->name == name) {
            out.push_back(child.get());
        }
    }
    return out;
}

// Collects matches in document order, parents before their descendants. The name is tested before
// the stop, so an element matching both is collected but not entered: with RelOp as both, the
// result is the nearest operators below and none of the operators nested inside those. An empty
// stop searches everything.
void walk(const Element* element, QStringView name, QStringView stop,
          std::vector<const Element*>& out) {
    for (const auto& child : element->children) {
        if (child->name == name) {
            out.push_back(child.get());
        }
        if (stop.isEmpty() || child->name != stop) {
            walk(child.get(), name, stop, out);
        }
    }
}

std::vector<const Element*> descendants(const Element* element, QStringView name,
                                        QStringView stop = {}) {
    std::vector<const Element*> out;
    if (element) {
        walk(element, name, stop, out);
    }
    return out;
}

// A missing attribute, unparsable text and a non-finite number all give nullopt, so callers need
// only one fallback.
std::optional<double> doubleAttribute(const Element* element, const QString& name) {
    if (!element) {
        return std::nullopt;
    }
    const auto it = element->attributes.constFind(name);
    if (it == element->attributes.constEnd()) {
        return std::nullopt;
    }
    const auto value = NumberText::parseDouble(*it);
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

// Strips the whole run of brackets at either end and leaves inner ones alone: "[dbo]" becomes
// "dbo", and "[a].[b]" becomes "a].[b". Text made only of brackets becomes empty.
QString trimBrackets(QString text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto bracket = [](QChar c) { return c == QLatin1Char('[') || c == QLatin1Char(']'); };
    while (start < end && bracket(text.at(start))) {
        ++start;
    }
    while (end > start && bracket(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

std::optional<QString> nameAttribute(const Element* element, const QString& name) {
    if (!element) {
        return std::nullopt;
    }
    const auto it = element->attributes.constFind(name);
    if (it == element->attributes.constEnd()) {
        return std::nullopt;
    }
    return trimBrackets(*it);
}

// The sort direction sits on the enclosing element, not on the column reference. Column="[Id]"
// under a parent with Ascending="false" gives "Id DESC"; any other value, or none, adds no suffix.
QString columnText(const Element* reference) {
    QString text = trimBrackets(reference->attributes.value(QStringLiteral("Column")));
    if (reference->parent && reference->parent->attributes.value(QStringLiteral("Ascending")) ==
                                 QLatin1String("false")) {
        text += QLatin1String(" DESC");
    }
    return text;
}

// Prefers the ready-made expression strings and falls back to column names only when there are
// none. Both searches stop at RelOp, so the text of an input operator is not credited to this one.
// Empty when neither is found.
QString predicateText(const Element* element) {
    QStringList texts;
    for (const Element* scalar : descendants(element, u"ScalarOperator", u"RelOp")) {
        const auto it = scalar->attributes.constFind(QStringLiteral("ScalarString"));
        if (it != scalar->attributes.constEnd()) {
            texts << *it;
        }
    }
    if (!texts.isEmpty()) {
        return texts.join(QLatin1String("; "));
    }
    QStringList columns;
    for (const Element* reference : descendants(element, u"ColumnReference", u"RelOp")) {
        if (reference->attributes.contains(QStringLiteral("Column"))) {
            columns << columnText(reference);
        }
    }
    return columns.join(QLatin1String(", "));
}

const QHash<QString, QString>& predicateLabels() {
    static const QHash<QString, QString> labels = {{"Predicate", "Predicate"},
                                                   {"SeekPredicates", "Seek"},
                                                   {"SeekPredicateNew", "Seek"},
                                                   {"OrderBy", "Order by"},
                                                   {"GroupBy", "Group by"},
                                                   {"OuterReferences", "Outer references"},
                                                   {"HashKeysBuild", "Hash keys (build)"},
                                                   {"HashKeysProbe", "Hash keys (probe)"},
                                                   {"ProbeResidual", "Residual"},
                                                   {"Residual", "Residual"},
                                                   {"InnerSideJoinColumns", "Join columns (inner)"},
                                                   {"OuterSideJoinColumns", "Join columns (outer)"},
                                                   {"TopExpression", "Top"},
                                                   {"DefinedValues", "Defined values"},
                                                   {"SetPredicate", "Set"}};
    return labels;
}

// Children of a RelOp that describe it rather than being the operator's own element; parseRelOp()
// takes the first child not listed here as that element.
const QSet<QString>& nonOperatorNames() {
    static const QSet<QString> names = {"OutputList",
                                        "Warnings",
                                        "MemoryFractions",
                                        "RunTimeInformation",
                                        "RunTimePartitionSummary",
                                        "InternalInfo"};
    return names;
}

// Ids follow a pre-order walk: the counter is shared by reference and taken before the children,
// so the root gets 0, its first input 1, and that input's own inputs come before the second input.
PlanNode parseRelOp(const Element* relOp, int& counter) {
    PlanNode node;
    node.id = counter++;

    const QString physical =
        relOp->attributes.value(QStringLiteral("PhysicalOp"), QStringLiteral("?"));
    node.nodeType = physical;
    const auto logical = relOp->attributes.constFind(QStringLiteral("LogicalOp"));
    // The logical name is added only when it says something new: "Hash Match" with "Inner Join"
    // gives "Hash Match (Inner Join)", while a name already contained in the physical one is
    // dropped.
    if (logical != relOp->attributes.constEnd() && *logical != physical &&
        !physical.contains(*logical)) {
        node.nodeType += QLatin1String(" (") + *logical + QLatin1Char(')');
    }

    const Element* operatorElement = nullptr;
    for (const auto& child : relOp->children) {
        if (!nonOperatorNames().contains(child->name)) {
            operatorElement = child.get();
            break;
        }
    }

    // Run-time counters, one element per thread.
    std::vector<const Element*> threads =
        children(firstChild(relOp, u"RunTimeInformation"), u"RunTimeCountersPerThread");
    double rowSum = 0;
    double executions = 0;
    std::optional<double> elapsed;
    int64_t logicalReads = 0;
    int64_t physicalReads = 0;
    auto readsOf = [](const Element* thread, const QString& name) -> int64_t {
        const double value = doubleAttribute(thread, name).value_or(0);
        // Beyond int64 a read count is no real figure; clamp rather than overflow.
        if (!(std::fabs(value) < 9.2e18)) {
            return 0;
        }
        // The limit lies below 2^63, about 9.223e18, so this cast is always in range.
        return static_cast<int64_t>(value);
    };
    for (const Element* thread : threads) {
        rowSum += doubleAttribute(thread, QStringLiteral("ActualRows")).value_or(0);
        executions += doubleAttribute(thread, QStringLiteral("ActualExecutions")).value_or(0);
        if (const auto ms = doubleAttribute(thread, QStringLiteral("ActualElapsedms"))) {
            // Threads run side by side, so the slowest one gives the elapsed time, whereas rows
            // and executions add up. Staying unset keeps "not reported" apart from 0 ms.
            elapsed = elapsed ? std::max(*elapsed, *ms) : *ms;
        }
        const int64_t logicalPart = readsOf(thread, QStringLiteral("ActualLogicalReads"));
        const int64_t physicalPart = readsOf(thread, QStringLiteral("ActualPhysicalReads"));
        // The builtin stores the wrapped sum even when it reports overflow, so the total has to be
        // overwritten afterwards.
        if (__builtin_add_overflow(logicalReads, logicalPart, &logicalReads)) {
            logicalReads = INT64_MAX;
        }
        if (__builtin_add_overflow(physicalReads, physicalPart, &physicalReads)) {
            physicalReads = INT64_MAX;
        }
    }
    // Executions summed over all threads, with a floor of 1 so the divisions below never divide by
    // zero.
    const double divisor = std::max(1.0, executions);

    // Details.
    if (operatorElement) {
        // Only direct children of the operator element are labelled, and details keep their
        // document order.
        for (const auto& child : operatorElement->children) {
            const auto label = predicateLabels().constFind(child->name);
            if (label == predicateLabels().constEnd()) {
                continue;
            }
            const QString text = predicateText(child.get());
            if (!text.isEmpty()) {
                node.details.append({*label, text});
            }
        }
    }
    if (const Element* warnings = firstChild(relOp, u"Warnings");
        warnings && !warnings->children.empty()) {
        QStringList names;
        for (const auto& child : warnings->children) {
            names << child->name;
        }
        // Prepended so that warnings come before the predicates already added.
        node.details.prepend({QStringLiteral("Warnings"), names.join(QLatin1String(", "))});
    }
    if (relOp->attributes.value(QStringLiteral("EstimatedExecutionMode")) ==
        QLatin1String("Batch")) {
        node.details.append({QStringLiteral("Execution mode"), QStringLiteral("Batch")});
    }
    if (!threads.empty()) {
        node.details.append({QStringLiteral("Executions"), QString::asprintf("%.0f", divisor)});
        node.details.append({QStringLiteral("Logical reads"), QString::number(logicalReads)});
        if (physicalReads > 0) {
            node.details.append({QStringLiteral("Physical reads"), QString::number(physicalReads)});
        }
    }
    if (relOp->attributes.contains(QStringLiteral("EstimateCPU"))) {
        node.details.append({QStringLiteral("Estimated CPU cost"),
                             relOp->attributes.value(QStringLiteral("EstimateCPU"))});
    }
    if (relOp->attributes.contains(QStringLiteral("EstimateIO"))) {
        node.details.append({QStringLiteral("Estimated I/O cost"),
                             relOp->attributes.value(QStringLiteral("EstimateIO"))});
    }
    if (relOp->attributes.contains(QStringLiteral("AvgRowSize"))) {
        node.details.append(
            {QStringLiteral("Average row size"),
             relOp->attributes.value(QStringLiteral("AvgRowSize")) + QLatin1String(" bytes")});
    }

    // Names.
    if (operatorElement) {
        const auto objects = descendants(operatorElement, u"Object", u"RelOp");
        if (!objects.empty()) {
            const Element* object = objects.front();
            node.relation = nameAttribute(object, QStringLiteral("Table"));
            node.schema = nameAttribute(object, QStringLiteral("Schema"));
            node.index = nameAttribute(object, QStringLiteral("Index"));
            node.alias = nameAttribute(object, QStringLiteral("Alias"));
            // Compared after bracket trimming, so an alias that merely repeats the table name is
            // dropped.
            if (node.alias && node.relation && *node.alias == *node.relation) {
                node.alias.reset();
            }
        }
    }

    node.totalCost =
        doubleAttribute(relOp, QStringLiteral("EstimatedTotalSubtreeCost")).value_or(0);
    node.planRows = doubleAttribute(relOp, QStringLiteral("EstimateRows")).value_or(0);
    const double width = doubleAttribute(relOp, QStringLiteral("AvgRowSize")).value_or(0);
    node.planWidth = std::fabs(width) < 9.2e18 ? static_cast<int64_t>(width) : 0;

    if (operatorElement) {
        // Stopping at RelOp yields just the direct inputs, however deeply they are wrapped; each
        // recursive call then finds its own.
        for (const Element* child : descendants(operatorElement, u"RelOp", u"RelOp")) {
            node.children.push_back(parseRelOp(child, counter));
        }
    }

    // Without per-thread counters the plan is an estimate, and the measured fields are left
    // untouched. Otherwise they are per-execution averages: four threads with one execution and
    // 250 rows each give loops 4 and 250 rows, and a slowest thread of 80 ms gives 20 ms, so
    // multiplying by loops restores the totals.
    if (!threads.empty()) {
        node.loops = divisor;
        node.actualRows = rowSum / divisor;
        if (elapsed) {
            node.actualTotalTime = *elapsed / divisor;
        }
    }
    return node;
}

} // namespace

const char* ParseError::what() const noexcept {
    return "This isn\u2019t a SQL Server showplan.";
}

QString ParseError::message() {
    // The apostrophe takes three bytes in UTF-8, so the text must be decoded as such rather than
    // as Latin-1.
    return QString::fromUtf8(ParseError{}.what());
}

// A cheap prefix test that reads no further: leading whitespace or an XML declaration makes it
// false, and true does not promise that parse() will succeed.
bool isShowplan(const QString& text) {
    return text.startsWith(QLatin1String("<ShowPlanXML"));
}

ExplainResult parse(const QString& text) {
    const std::unique_ptr<Element> root = readDocument(text);

    const Element* queryPlan = nullptr;
    // Statements without a query plan are passed over, and later plans in the same batch are
    // ignored.
    for (const Element* statement : descendants(root.get(), u"StmtSimple")) {
        if ((queryPlan = firstChild(statement, u"QueryPlan"))) {
            break;
        }
    }
    if (!queryPlan) {
        throw ParseError{};
    }
    const Element* top = firstChild(queryPlan, u"RelOp");
    if (!top) {
        throw ParseError{};
    }
    ExplainResult result;
    int counter = 0;
    result.root = parseRelOp(top, counter);

    std::optional<double> total;
    // The statement's own elapsed time is preferred as the total; without it the root operator's
    // time is used and executionTime is not set.
    if (const auto elapsed = doubleAttribute(firstChild(queryPlan, u"QueryTimeStats"),
                                             QStringLiteral("ElapsedTime"))) {
        result.executionTime = elapsed;
        total = elapsed;
    } else {
        total = result.root.totalTime();
    }
    result.root.computeExclusiveTimes(total);
    result.planningTime = doubleAttribute(queryPlan, QStringLiteral("CompileTime"));
    return result;
}

} // namespace velto::MSSQLPlan
