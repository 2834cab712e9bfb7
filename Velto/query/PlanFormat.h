#pragma once

// The figures and layout arithmetic of the plan view and its details pane, apart from the
// widgets so that they can be tested headless. Pure; main thread by convention.

#include "VeltoCore/plans/PlanNode.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace velto::PlanFormat {

/// Milliseconds: "%.2f s" from 1000 on, "%.0f ms" from 10 on, else "%.2f ms".
QString planTimeText(double milliseconds);
/// Costs and factors: the locale's decimal number with 0 to 2 fraction digits.
QString planNumberText(double value, const QLocale& locale = QLocale());
/// Costs in a tree row: 0 to 1 fraction digits.
QString costColumnText(double value, const QLocale& locale = QLocale());
/// Rows, loops, blocks: fraction dropped, the locale's grouping. Values that are not finite
/// or beyond 64 bits print as "—".
QString countText(double value, const QLocale& locale = QLocale());
/// Plain digits, fraction dropped (tooltips).
QString plainCount(double value);
/// Halves away from zero, plain digits.
QString roundedText(double value);

/// The tree row's rows column: "3,000 rows" when analyzed with actual rows, else "~10 rows".
QString rowsColumnText(const PlanNode& node, bool analyzed, const QLocale& locale = QLocale());
/// "1,000 loops" below the rows when loops > 1; empty otherwise.
QString loopsColumnText(const PlanNode& node, const QLocale& locale = QLocale());
/// "×10" when the node is misestimated; empty otherwise.
QString warningText(const PlanNode& node);
/// "Row estimate off by 10× (planned 10, actual 100 per loop)"; empty when not misestimated.
QString warningTooltip(const PlanNode& node);
/// The first of Index Cond, Hash Cond, Filter, Merge Cond, Join Filter as "key: value".
QString conditionLine(const PlanNode& node);

enum class Tint { green, yellow, orange, red };
/// Below 0.1 green, below 0.3 yellow, below 0.6 orange, else red.
Tint tintForShare(double share);
/// The bar's fill width: share × width, at least 3 when the share is above 0.
double barFillWidth(double share, double barWidth);
/// The time is drawn in the tint only above 0.3.
bool timeUsesTint(double share);
/// "31% of execution time in this step alone".
QString timeBarTooltip(double share);

/// Details pane width limits for a view `width` wide.
double detailsUpperWidth(double width);
double effectiveDetailsWidth(double width, double detailsWidth);
/// Whether the pane is shown at all (720 points and wider).
bool showsDetails(double width);

/// (node, depth) in pre-order, without the descendants of collapsed nodes.
struct VisibleRow {
    const PlanNode* node;
    int depth;
};
std::vector<VisibleRow> visibleRows(const PlanNode& root, const QSet<int>& collapsed);

/// The node with `id` anywhere in the tree.
const PlanNode* findNode(const PlanNode& root, std::optional<int> id);

/// One line of the details grid.
struct DetailsRow {
    QString label;
    QString value;
    bool operator==(const DetailsRow&) const = default;
};
/// The grid of the details pane in order.
QList<DetailsRow> detailsRows(const PlanNode& node, bool analyzed,
                              const QLocale& locale = QLocale());
/// The statistics tip, or empty.
QString detailsTip(const PlanNode& node, const QLocale& locale = QLocale());

} // namespace velto::PlanFormat
