#pragma once

// The health pane's detail of one finding (what it is, its query, its fix and caution, the
// relation and ignore buttons), the menu items that act on one or several findings, the
// small views they share, and the operations behind their buttons. Nothing here runs SQL:
// fixes and queries only open in a query tab of the window, or go to the clipboard. Main
// thread only.

#include "Velto/monitor/HealthCheckModel.h"

#include <QColor>
#include <QLabel>
#include <QScrollArea>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QPushButton;

namespace velto {

/// What the health pane asks of its window. The window's model sits above this folder,
/// so it comes as hooks; a missing hook leaves its buttons and items disabled.
struct HealthWorkspace {
    /// Opens the text in a new selected query tab, titled so when a title is given (else
    /// the tab keeps the title a new query tab gets).
    std::function<void(const QString& text, const std::optional<QString>& title)> newQueryTab;
    /// Opens the relation's table tab (switching the schema first, reusing a tab of it)
    /// when the catalog holds it; with `structure`, then switches the selected tab to
    /// structure mode when it shows that relation. Nothing visible when it is gone.
    std::function<void(const QString& schema, const QString& name, bool structure)> openRelation;
};

/// How a severity is drawn: "Critical", "xmark.octagon.fill", red; and so on.
struct SeverityStyle {
    QString name;
    QString symbol;
    QColor color;
};
SeverityStyle severityStyle(HealthFinding::Severity severity);

namespace HealthActions {

/// The six checks about a table's shape, whose relation opens in structure mode.
bool isStructureCheck(HealthFinding::Check check);
/// The fix scripts of the findings that have a fix, one empty line apart, ending in one
/// line feed; empty when none has a fix.
QString combinedFixScript(const QList<HealthFinding>& findings);
/// "Fix: " + the check's title when every finding has one check, else "Health Fixes".
QString fixTabTitle(const QList<HealthFinding>& findings);
/// Opens combinedFixScript in a new query tab titled by fixTabTitle. Never runs it.
void openFixes(const QList<HealthFinding>& findings, const HealthWorkspace& workspace);
/// The query as the detail and its query tab show it: PostgreSQL, two-space indent,
/// upper-case keywords.
QString formattedQuery(const QString& query);
/// Opens the formatted query in a new query tab with the tab's own title.
void openQuery(const QString& query, const HealthWorkspace& workspace);
/// "Open Structure of orders" for a structure check, else "Open orders" (no schema).
QString relationButtonTitle(const HealthFinding& finding);
void openRelation(const HealthFinding& finding, const QString& schema, const QString& name,
                  const HealthWorkspace& workspace);
/// Clears the clipboard, then puts the text on it as plain text.
void copy(const QString& text);

} // namespace HealthActions

namespace FindingActions {
/// Appends the items that act on these findings (in report order, never empty) to the
/// menu: open and copy fixes, the query, the relation, a divider, then Ignore or Stop
/// Ignoring as the ignored set stands now.
void addTo(QMenu* menu, const QList<HealthFinding>& findings,
           const std::shared_ptr<HealthCheckModel>& model, const HealthWorkspace& workspace);
} // namespace FindingActions

/// The severity's symbol in its colour; its accessible name is the severity's name.
class SeveritySymbol : public QLabel {
public:
    explicit SeveritySymbol(HealthFinding::Severity severity, QWidget* parent = nullptr);
};

/// The severity's symbol and name, semibold caption, on a capsule of its colour.
class SeverityBadge : public QLabel {
public:
    explicit SeverityBadge(HealthFinding::Severity severity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QString m_symbol;
    int m_symbolSize = 0;
};

/// Coloured, selectable SQL in the monospaced font on a rounded, shaded block.
class CodeBlock : public QLabel {
public:
    explicit CodeBlock(const QString& sql, QWidget* parent = nullptr);
    const QString& sql() const { return m_sql; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_sql;
};

/// The selected finding: header, the query and fix sections when it has them, and the
/// relation and ignore buttons. Its ignore button follows the model's ignored set.
class FindingDetail : public QScrollArea {
public:
    FindingDetail(HealthFinding finding, std::shared_ptr<HealthCheckModel> model,
                  HealthWorkspace workspace, QWidget* parent = nullptr);

    const HealthFinding& finding() const { return m_finding; }
    // What tests press and read.
    QPushButton* openQueryButton() const { return m_openQuery; }
    QPushButton* copyQueryButton() const { return m_copyQuery; }
    QPushButton* openFixButton() const { return m_openFix; }
    QPushButton* copyFixButton() const { return m_copyFix; }
    QPushButton* relationButton() const { return m_relation; }
    QPushButton* ignoreButton() const { return m_ignore; }
    CodeBlock* queryBlock() const { return m_queryBlock; }
    CodeBlock* fixBlock() const { return m_fixBlock; }
    QLabel* cautionLabel() const { return m_caution; }

private:
    void syncIgnore();

    HealthFinding m_finding;
    std::shared_ptr<HealthCheckModel> m_model;
    HealthWorkspace m_workspace;
    QPushButton* m_openQuery = nullptr;
    QPushButton* m_copyQuery = nullptr;
    QPushButton* m_openFix = nullptr;
    QPushButton* m_copyFix = nullptr;
    QPushButton* m_relation = nullptr;
    QPushButton* m_ignore = nullptr;
    CodeBlock* m_queryBlock = nullptr;
    CodeBlock* m_fixBlock = nullptr;
    QLabel* m_caution = nullptr;
};

} // namespace velto
