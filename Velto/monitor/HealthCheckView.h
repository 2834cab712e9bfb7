#pragma once

// The health section of a monitor tab: a header with one filter button per severity, the
// time of the last check and Check Again, and under it one of four states (checking, not
// checked, no problems, or the findings list beside the selected finding's detail). Shown
// without a report, it starts a check. Everything it shows is read from the model.

#include "Velto/monitor/HealthFindingList.h"

#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velto {

class HealthCheckView : public QWidget {
public:
    /// `incomplete`: nothing listed, but some checks were skipped or saw only part of what
    /// they look at, so the run is not shown as clean.
    enum class State { checking, notChecked, findings, noProblems, incomplete };

    HealthCheckView(std::shared_ptr<HealthCheckModel> model, HealthWorkspace workspace,
                    QWidget* parent = nullptr);

    const std::shared_ptr<HealthCheckModel>& model() const { return m_model; }
    /// The window's hooks, for the list's menus and the detail's buttons.
    void setWorkspace(HealthWorkspace workspace);

    /// The state the main area shows for the model as it is.
    static State state(const HealthCheckModel& model);
    /// "shop passed all 17 checks.", or "shop passed 16 checks. Not checked: slow queries
    /// (reason)" with every skipped check, then " Partly checked: …" likewise.
    static QString summary(const HealthCheckModel& model);
    /// "Checking shop…"
    static QString checkingText(const HealthCheckModel& model);
    /// "warning" for one warning, "warnings" otherwise; "critical" for any number.
    static QString severityWord(HealthFinding::Severity severity, int count);
    /// "2 warnings", then " (showing only these)" while that filter is on.
    static QString filterToolTip(HealthFinding::Severity severity, int count, bool active);

    // What tests look at.
    QPushButton* filterButton(HealthFinding::Severity severity) const;
    /// Whether the filter buttons show their words (the wide variant).
    bool filterShowsWords() const { return m_wide; }
    QPushButton* checkButton() const { return m_check; }
    QLabel* checkedAtLabel() const { return m_checkedAt; }
    /// The widget the main area shows now.
    QWidget* mainWidget() const { return m_main; }
    FindingList* findingList() const { return m_list; }
    /// The selected finding's detail, or null ("Nothing selected" or another state).
    FindingDetail* detail() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Filter {
        QPushButton* button = nullptr;
        QLabel* symbol = nullptr;
        QLabel* count = nullptr;
        QLabel* word = nullptr;
    };

    void sync();
    void syncFilters();
    void syncCheckButton();
    void syncMain();
    void syncDetail();
    void fitFilters();
    void showMain(QWidget* main);

    std::shared_ptr<HealthCheckModel> m_model;
    HealthWorkspace m_workspace;
    QList<Filter> m_filters; ///< critical, warning, suggestion
    QHBoxLayout* m_header = nullptr;
    QWidget* m_filterRow = nullptr;
    QLabel* m_checkedAt = nullptr;
    QPushButton* m_check = nullptr;
    QWidget* m_checking = nullptr; ///< the button's "Checking…" row
    QVBoxLayout* m_body = nullptr;
    QWidget* m_main = nullptr;
    QString m_mainKey;
    QWidget* m_findings = nullptr;
    FindingList* m_list = nullptr;
    QVBoxLayout* m_detailSlot = nullptr;
    QWidget* m_detail = nullptr;
    std::optional<HealthFinding> m_detailFinding;
    bool m_detailMade = false;
    bool m_wide = true;
};

} // namespace velto
