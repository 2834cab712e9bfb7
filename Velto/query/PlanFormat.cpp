/*
 * Turns plan nodes into the strings, widths and tints of the plan view without touching a widget.
 * Counts share a few formatters that print a dash for values a 64-bit integer can't hold, and the
 * node texts are built on top of them. Missing figures come out as an empty string, a dash or an
 * absent row. The tree functions return pointers into the caller's tree, so that tree must stay
 * put while their results are in use.
 */
#include "Velto/query/PlanFormat.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace velto::PlanFormat {

namespace {

// The bound lies just under 2^63 (about 9.223e18), so the casts below stay in range after
// truncating or rounding; NaN and infinities fail the first test.
bool fitsInt64(double value) {
    return std::isfinite(value) && std::fabs(value) < 9.2e18;
}

QString decimal(double value, int maxDigits, const QLocale& locale) {
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    QString text = locale.toString(value, 'f', maxDigits);
    // Trim trailing zeros of the fraction (0 to maxDigits digits).
    const QString point = locale.decimalPoint();
    // Zeros are trimmed only behind a decimal point, so a whole number like 100 keeps its own.
    // With two digits 12.50 becomes 12.5, and 3.00 loses both zeros and then the bare point.
    const qsizetype at = text.lastIndexOf(point);
    if (at >= 0) {
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero)) {
            text.chop(zero.size());
        }
        if (text.endsWith(point)) {
            text.chop(point.size());
        }
    }
    return text;
}

} // namespace

// The unit is chosen before rounding, so 999.7 prints as "1000 ms" and 1000 as "1.00 s".
QString planTimeText(double ms) {
    if (ms >= 1000) {
        return QString::asprintf("%.2f s", ms / 1000);
    }
    if (ms >= 10) {
        return QString::asprintf("%.0f ms", ms);
    }
    return QString::asprintf("%.2f ms", ms);
}

QString planNumberText(double value, const QLocale& locale) {
    return decimal(value, 2, locale);
}

QString costColumnText(double value, const QLocale& locale) {
    return decimal(value, 1, locale);
}

QString countText(double value, const QLocale& locale) {
    if (!fitsInt64(value)) {
        return QStringLiteral("—");
    }
    return locale.toString(static_cast<qlonglong>(std::trunc(value)));
}

QString plainCount(double value) {
    if (!fitsInt64(value)) {
        return QStringLiteral("—");
    }
    return QString::number(static_cast<qlonglong>(std::trunc(value)));
}

QString roundedText(double value) {
    if (!fitsInt64(value)) {
        return QStringLiteral("—");
    }
    return QString::number(static_cast<qlonglong>(std::round(value)));
}

QString rowsColumnText(const PlanNode& node, bool analyzed, const QLocale& locale) {
    // The tree shows totalRows() where the details pane prints actualRows per loop. The
    // dereference relies on totalRows() having a value whenever actualRows does.
    if (analyzed && node.actualRows) {
        return countText(*node.totalRows(), locale) + QStringLiteral(" rows");
    }
    return QStringLiteral("~") + countText(node.planRows, locale) + QStringLiteral(" rows");
}

QString loopsColumnText(const PlanNode& node, const QLocale& locale) {
    if (!node.loops || *node.loops <= 1) {
        return {};
    }
    return countText(*node.loops, locale) + QStringLiteral(" loops");
}

QString warningText(const PlanNode& node) {
    if (!node.isMisestimated()) {
        return {};
    }
    // isMisestimated() must imply a known estimateFactor(), here and in the tooltip.
    return QStringLiteral("×") + roundedText(*node.estimateFactor());
}

QString warningTooltip(const PlanNode& node) {
    if (!node.isMisestimated()) {
        return {};
    }
    return QStringLiteral("Row estimate off by ") + roundedText(*node.estimateFactor()) +
           QStringLiteral("× (planned ") + plainCount(node.planRows) + QStringLiteral(", actual ") +
           plainCount(*node.actualRows) + QStringLiteral(" per loop)");
}

QString conditionLine(const PlanNode& node) {
    static const QSet<QString> keys = {"Index Cond", "Hash Cond", "Filter", "Merge Cond",
                                       "Join Filter"};
    // The node's own order decides, not the order of the keys: with Filter listed before Index
    // Cond, Filter is returned.
    for (const PlanDetail& detail : node.details) {
        if (keys.contains(detail.key)) {
            return detail.key + QStringLiteral(": ") + detail.value;
        }
    }
    return {};
}

Tint tintForShare(double share) {
    if (share < 0.1) {
        return Tint::green;
    }
    if (share < 0.3) {
        return Tint::yellow;
    }
    // A share of exactly 0.3 is orange here, while timeUsesTint(0.3) is false and leaves the time
    // in the secondary colour.
    if (share < 0.6) {
        return Tint::orange;
    }
    return Tint::red;
}

double barFillWidth(double share, double barWidth) {
    // The negated test gives NaN an empty bar too. On a bar 84 wide, a share of 0.01 is 0.84 and
    // is raised to 3.
    if (!(share > 0)) {
        return 0;
    }
    return std::max(share * barWidth, 3.0);
}

bool timeUsesTint(double share) {
    return share > 0.3;
}

QString timeBarTooltip(double share) {
    return roundedText(share * 100) + QStringLiteral("% of execution time in this step alone");
}

double detailsUpperWidth(double width) {
    // The 7 is the resize handle and 420 what remains for the tree: a view 720 wide allows 293,
    // and from 887 on the cap of 460 holds.
    return std::max(260.0, std::min(460.0, width - 420 - 7));
}

double effectiveDetailsWidth(double width, double detailsWidth) {
    // The caller's stored width is left alone, so a pane of 400 squeezed to 293 at a view width of
    // 720 is 400 again at 1000.
    return std::min(detailsUpperWidth(width), std::max(260.0, detailsWidth));
}

bool showsDetails(double width) {
    return width >= 720;
}

std::vector<VisibleRow> visibleRows(const PlanNode& root, const QSet<int>& collapsed) {
    std::vector<VisibleRow> rows;
    // Explicit stack: children pushed in reverse so they come out in order.
    std::vector<VisibleRow> stack{{&root, 0}};
    while (!stack.empty()) {
        const VisibleRow row = stack.back();
        stack.pop_back();
        rows.push_back(row);
        // A collapsed node is listed itself; only its children are skipped. For root(A(A1), B), B
        // and A are pushed, A comes off first and A1 goes above B, giving root, A, A1, B.
        if (collapsed.contains(row.node->id)) {
            continue;
        }
        for (auto it = row.node->children.rbegin(); it != row.node->children.rend(); ++it) {
            stack.push_back({&*it, row.depth + 1});
        }
    }
    return rows;
}

const PlanNode* findNode(const PlanNode& root, std::optional<int> id) {
    if (!id) {
        return nullptr;
    }
    for (const PlanNode* node : root.allNodes()) {
        if (node->id == *id) {
            return node;
        }
    }
    return nullptr;
}

QList<DetailsRow> detailsRows(const PlanNode& node, bool analyzed, const QLocale& locale) {
    const QString dash = QStringLiteral("—");
    QList<DetailsRow> rows;
    rows.append({QStringLiteral("Cost"), planNumberText(node.startupCost, locale) +
                                             QStringLiteral(" → ") +
                                             planNumberText(node.totalCost, locale)});
    rows.append({QStringLiteral("Estimated rows"), countText(node.planRows, locale)});
    if (analyzed) {
        rows.append({QStringLiteral("Actual rows"),
                     node.actualRows
                         ? countText(*node.actualRows, locale) + QStringLiteral(" per loop")
                         : dash});
        if (const auto factor = node.estimateFactor()) {
            rows.append({QStringLiteral("Estimate error"),
                         QStringLiteral("×") + planNumberText(*factor, locale)});
        }
        rows.append({QStringLiteral("Loops"), node.loops ? countText(*node.loops, locale) : dash});
        const auto total = node.totalTime();
        rows.append({QStringLiteral("Time (all loops)"), total ? planTimeText(*total) : dash});
        rows.append({QStringLiteral("Exclusive time"),
                     node.exclusiveTime ? planTimeText(*node.exclusiveTime) : dash});
        if (node.sharedHitBlocks) {
            rows.append(
                {QStringLiteral("Shared hit"),
                 countText(double(*node.sharedHitBlocks), locale) + QStringLiteral(" blocks")});
        }
        // A hit count of 0 is shown above, but reads and temporary writes appear only from 1 block
        // on.
        if (node.sharedReadBlocks && *node.sharedReadBlocks >= 1) {
            rows.append(
                {QStringLiteral("Shared read"),
                 countText(double(*node.sharedReadBlocks), locale) + QStringLiteral(" blocks")});
        }
        if (node.tempWrittenBlocks && *node.tempWrittenBlocks >= 1) {
            rows.append(
                {QStringLiteral("Temp written"),
                 countText(double(*node.tempWrittenBlocks), locale) + QStringLiteral(" blocks")});
        }
    }
    rows.append(
        {QStringLiteral("Width"), QString::number(node.planWidth) + QStringLiteral(" bytes")});
    return rows;
}

QString detailsTip(const PlanNode& node, const QLocale& locale) {
    const auto factor = node.estimateFactor();
    // A known factor is taken to mean that actualRows is known too, since it is dereferenced
    // below.
    if (!factor || *factor < 10) {
        return {};
    }
    return QStringLiteral("The database expected ") + countText(node.planRows, locale) +
           QStringLiteral(" rows but got ") + countText(*node.actualRows, locale) +
           QStringLiteral(". Fresh statistics on the table (ANALYZE on PostgreSQL, UPDATE "
                          "STATISTICS on SQL Server) often fix plans like this.");
}

} // namespace velto::PlanFormat
