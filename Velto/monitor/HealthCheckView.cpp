/*
 * Shows a health check model as a header with severity filters and a check button, above a main
 * area that holds either a status page or a list with a detail beside it. Controls only call the
 * model; its change signal then leads to sync(), which brings filters, button and main area in
 * line with it. Status pages are rebuilt when their content key changes, whereas the findings area
 * is built once and kept. The filters drop their words when the header gets too narrow.
 */
#include "Velto/monitor/HealthCheckView.h"

#include "Velto/monitor/SessionRows.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

using Severity = HealthFinding::Severity;

namespace {

// The constructor fills m_filters in this order, and syncFilters() and filterButton() pair the two
// by index, so both must keep the same order and length.
const Severity kFilterOrder[] = {Severity::critical, Severity::warning, Severity::suggestion};

// Starts from the widget's own palette so that its other colours stay; WindowText is the role a
// QLabel draws its text with.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QProgressBar* spinner(QWidget* parent, QSize size) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    bar->setFixedSize(size);
    bar->setAccessibleName(QStringLiteral("Checking"));
    return bar;
}

// Made without a parent, for the status page it is handed to. With auto-default off, Enter in a
// surrounding dialog does not press it.
QPushButton* actionButton(const QString& text) {
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    return b;
}

// "No check could run: Not connected" when every check failed alike, else each with its
// reason.
QString noCheckRan(const HealthCheck::Report& report) {
    // Distinct reasons only: three checks skipped for the same reason leave one entry, and the
    // short form is used.
    QStringList reasons;
    for (const HealthCheck::Skipped& s : report.skipped) {
        if (!reasons.contains(s.reason)) {
            reasons << s.reason;
        }
    }
    if (reasons.size() == 1) {
        return QStringLiteral("No check could run: ") + reasons[0];
    }
    QStringList items;
    for (const HealthCheck::Skipped& s : report.skipped) {
        items << HealthFinding::titleOf(s.check) + QStringLiteral(" (") + s.reason + u')';
    }
    return QStringLiteral("No check could run: ") + items.join(QStringLiteral("; "));
}

} // namespace

// A report decides the state even during a new run, so the old results stay up instead of the
// checking page. Without one, only the running flag matters.
HealthCheckView::State HealthCheckView::state(const HealthCheckModel& model) {
    if (!model.report()) {
        return model.isRunning() ? State::checking : State::notChecked;
    }
    const QList<HealthFinding>& findings = model.report()->findings;
    // An active filter keeps the findings area up even when it matches nothing. Without a filter,
    // a report whose findings are all ignored and hidden falls through to the states below.
    if (model.severity() || std::any_of(findings.begin(), findings.end(),
                                        [&](const auto& f) { return model.isVisible(f); })) {
        return State::findings;
    }
    const HealthCheck::Report& report = *model.report();
    if (!report.skipped.isEmpty() || !report.partial.isEmpty()) {
        return State::incomplete;
    }
    return State::noProblems;
}

// Empty without a report. With 7 checks passed in a database named shop and one skipped, the text
// is "shop passed 7 checks. Not checked: " followed by that check's title in lower case and its
// reason in brackets.
QString HealthCheckView::summary(const HealthCheckModel& model) {
    const QString database = model.databaseName();
    if (!model.report()) {
        return QString();
    }
    const HealthCheck::Report& report = *model.report();
    const QString passed = QString::number(report.passed().size());
    if (report.skipped.isEmpty() && report.partial.isEmpty()) {
        return database + QStringLiteral(" passed all ") + passed + QStringLiteral(" checks.");
    }
    const auto items = [](const QList<HealthCheck::Skipped>& entries) {
        QStringList items;
        for (const HealthCheck::Skipped& s : entries) {
            items << HealthFinding::titleOf(s.check).toLower() + QStringLiteral(" (") + s.reason +
                         u')';
        }
        return items.join(QStringLiteral("; "));
    };
    QString text = database + QStringLiteral(" passed ") + passed + QStringLiteral(" checks.");
    if (!report.skipped.isEmpty()) {
        text += QStringLiteral(" Not checked: ") + items(report.skipped);
    }
    if (!report.partial.isEmpty()) {
        text += QStringLiteral(" Partly checked: ") + items(report.partial);
    }
    return text;
}

QString HealthCheckView::checkingText(const HealthCheckModel& model) {
    return QStringLiteral("Checking ") + model.databaseName() + QStringLiteral("…");
}

// "critical" is the same for any count; the other words are singular only for 1, so 0 gives
// "warnings". Suggestion leaves the switch and is answered by the last line, so that every path
// returns.
QString HealthCheckView::severityWord(Severity severity, int count) {
    switch (severity) {
    case Severity::critical:
        return QStringLiteral("critical");
    case Severity::warning:
        return count == 1 ? QStringLiteral("warning") : QStringLiteral("warnings");
    case Severity::suggestion:
        break;
    }
    return count == 1 ? QStringLiteral("suggestion") : QStringLiteral("suggestions");
}

// For two warnings with the filter on: "2 warnings (showing only these)".
QString HealthCheckView::filterToolTip(Severity severity, int count, bool active) {
    return QString::number(count) + u' ' + severityWord(severity, count) +
           (active ? QStringLiteral(" (showing only these)") : QString());
}

HealthCheckView::HealthCheckView(std::shared_ptr<HealthCheckModel> model, HealthWorkspace workspace,
                                 QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_workspace(std::move(workspace)) {
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);

    auto* header = new QWidget(this);
    m_header = new QHBoxLayout(header);
    m_header->setContentsMargins(12, 12, 12, 12);
    m_header->setSpacing(10);
    auto* filters = new QWidget(header);
    m_filterRow = filters;
    auto* filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->setSpacing(8);
    // Each button carries a layout of three labels instead of a text of its own, because symbol,
    // count and word need separate colours and fonts, and the word has to be hidden on its own.
    for (Severity s : kFilterOrder) {
        Filter f;
        f.button = new QPushButton(filters);
        f.button->setAutoDefault(false);
        f.button->setCheckable(true);
        f.button->setAccessibleName(severityStyle(s).name);
        auto* label = new QHBoxLayout(f.button);
        label->setContentsMargins(10, 2, 10, 2);
        label->setSpacing(6);
        f.symbol = new QLabel(f.button);
        f.count = new QLabel(f.button);
        QFont bold = f.count->font();
        // One font serves both labels: the word takes it slightly reduced, then the count takes
        // the same size in bold.
        bold.setPointSizeF(bold.pointSizeF() * 0.95);
        f.word = new QLabel(f.button);
        f.word->setFont(bold);
        bold.setBold(true);
        f.count->setFont(bold);
        for (QLabel* part : {f.symbol, f.count, f.word}) {
            // Lets clicks on the labels through to the button beneath them.
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->addWidget(part);
        }
        // Toggled, not clicked: a reader's toggle action checks a filter without a click.
        connect(f.button, &QPushButton::toggled, this, [this, s](bool on) {
            // Comparing with the model first stops a loop, since syncFilters() also toggles the
            // buttons. Going from critical to warning, the model is set to warning, the sync
            // unchecks critical, and that toggle does nothing because the model no longer says
            // critical.
            if (on && m_model->severity() != s) {
                m_model->setSeverity(s);
            } else if (!on && m_model->severity() == s) {
                m_model->setSeverity(std::nullopt);
            }
        });
        filterRow->addWidget(f.button);
        m_filters.append(f);
    }
    m_header->addWidget(filters);
    m_header->addStretch(1);
    m_checkedAt = new QLabel(header);
    Palette::tint(*m_checkedAt, Palette::secondary(QApplication::palette()));
    m_header->addWidget(m_checkedAt);
    m_check = new QPushButton(header);
    m_check->setAutoDefault(false);
    m_check->setToolTip(QStringLiteral("Run every check again"));
    m_check->setAccessibleName(QStringLiteral("Check Again"));
    // Lies on top of the check button as its child, outside any layout of the button;
    // syncCheckButton() shows it during a run and sizes it by hand.
    m_checking = new QWidget(m_check);
    {
        auto* row = new QHBoxLayout(m_checking);
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(6);
        row->addWidget(spinner(m_checking, QSize(24, 8)));
        row->addWidget(new QLabel(QStringLiteral("Checking…"), m_checking));
    }
    connect(m_check, &QPushButton::clicked, this, [this] { m_model->run(); });
    m_header->addWidget(m_check);
    m_body->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    m_body->addWidget(divider);

    // Connected and synced last, since sync() touches the header widgets made above. The first
    // sync also creates the first main page.
    connect(m_model.get(), &HealthCheckModel::changed, this, &HealthCheckView::sync);
    sync();
}

// The list exists only once findings have been shown, and until then the stored workspace is
// enough: syncMain() passes it on when it builds the list.
void HealthCheckView::setWorkspace(HealthWorkspace workspace) {
    m_workspace = std::move(workspace);
    if (m_list) {
        m_list->setWorkspace(m_workspace);
    }
    m_detailMade = false; // the detail's buttons take the new hooks
    syncDetail();
}

QPushButton* HealthCheckView::filterButton(Severity severity) const {
    for (qsizetype i = 0; i < m_filters.size(); ++i) {
        if (kFilterOrder[i] == severity) {
            return m_filters[i].button;
        }
    }
    return nullptr;
}

// Null unless the findings area is the one on show, and also null when it holds the "Nothing
// selected" page, which the cast rejects.
FindingDetail* HealthCheckView::detail() const {
    return m_main == m_findings ? dynamic_cast<FindingDetail*>(m_detail) : nullptr;
}

void HealthCheckView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first visit checks; later visits show the report they find.
    if (!m_model->report()) {
        m_model->run();
    }
    fitFilters();
}

void HealthCheckView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFilters();
}

// The last call is needed although syncFilters() fits the row too: syncCheckButton() runs after
// that and can change the width of the time label and the button.
void HealthCheckView::sync() {
    syncFilters();
    syncCheckButton();
    syncMain();
    fitFilters(); // the header's texts may have grown
}

void HealthCheckView::syncFilters() {
    const HealthCheckModel& m = *m_model;
    for (qsizetype i = 0; i < m_filters.size(); ++i) {
        const Severity s = kFilterOrder[i];
        const Filter& f = m_filters[i];
        const SeverityStyle style = severityStyle(s);
        const int count = m.findingCount(s);
        const bool active = m.severity() == s;
        f.button->setChecked(active);
        // An active filter stays enabled at a count of 0, or it could not be switched off after a
        // new run found nothing of its severity.
        f.button->setEnabled(count > 0 || active);
        f.button->setToolTip(filterToolTip(s, count, active));
        // Taken from the appearance in force; a change of appearance syncs again. The active
        // filter is filled with a wash of its colour, its texts readable on it in either
        // appearance.
        const QPalette& app = QApplication::palette();
        // Worked out as one resulting colour, because the text colours below are chosen to be
        // readable against it.
        const QColor fill = active ? Palette::over(Palette::withAlpha(style.color, 0.22),
                                                   app.color(QPalette::Button))
                                   : app.color(QPalette::Button);
        if (active) {
            QPalette palette = f.button->palette();
            palette.setColor(QPalette::Button, fill);
            f.button->setPalette(palette);
        } else {
            // An empty palette drops the colours set while the filter was active, so the button
            // inherits again.
            f.button->setPalette(QPalette());
        }
        const QColor secondary = Palette::readable(Palette::secondary(app), fill, 4.5);
        // A filter with nothing to show and not in use is muted to the secondary colour instead of
        // its severity's.
        const QColor tint =
            count == 0 && !active ? secondary : Palette::readable(style.color, fill, 4.5);
        // The tint is captured by value and the palette argument ignored, so the symbol does not
        // follow a new appearance until syncFilters() runs again.
        showSymbol(
            *f.symbol, style.symbol, [tint](const QPalette&) { return tint; }, 14);
        f.count->setText(QString::number(count));
        setTextColor(f.count, tint);
        f.word->setText(severityWord(s, count));
        setTextColor(f.word,
                     active ? Palette::readable(Palette::label(app), fill, 4.5) : secondary);
    }
    fitFilters();
}

// syncFilters() sets palettes only on the buttons and labels, not on this widget, so it does not
// trigger this event again.
void HealthCheckView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        syncFilters();
    }
}

void HealthCheckView::fitFilters() {
    // The wide row when it fits beside the other header items, else symbols and counts.
    const auto widthOf = [&](bool words) {
        int total = 0;
        for (const Filter& f : m_filters) {
            // Repeats the button layout's measures: 20 for the two side margins of 10, and 6 for
            // each gap. With a symbol of 14, a count of 8 and a word of 60, a button takes 48
            // without the word and 114 with it.
            total += 20 + f.symbol->sizeHint().width() + 6 + f.count->sizeHint().width() +
                     (words ? 6 + f.word->sizeHint().width() : 0);
        }
        // Adds the gaps of 8 between buttons. Three buttons of 48 make 160, three of 114 make 358.
        return total + 8 * int(m_filters.size() - 1);
    };
    // The rest of the header: the time label when visible and the check button, each with the
    // header's spacing of 10, plus 24 for the two outer margins. These numbers have to follow the
    // ones in the constructor.
    const int others = (m_checkedAt->isVisible() ? m_checkedAt->sizeHint().width() + 10 : 0) +
                       m_check->minimumSizeHint().width() + 10 + 24;
    // A width of 0 means there is no room to measure against yet, and counts as wide.
    m_wide = widthOf(true) + others <= width() || width() == 0;
    for (const Filter& f : m_filters) {
        // Comes before the size is taken, since a layout leaves hidden widgets out of its size
        // hint. The size is fixed by hand because a QPushButton's own hint looks at its text and
        // icon, not at a layout inside it.
        f.word->setVisible(m_wide);
        f.button->setFixedSize(f.button->layout()->sizeHint());
    }
    // The row asks only for the narrow variant's room, so the pane can shrink to it.
    m_filterRow->setMinimumWidth(widthOf(false));
}

// Switches the header between two looks: the time of the last report with a "Check Again" button,
// or a disabled button with a busy bar and no time.
void HealthCheckView::syncCheckButton() {
    const HealthCheckModel& m = *m_model;
    const bool running = m.isRunning();
    const bool showsTime = m.report() && !running;
    m_checkedAt->setVisible(showsTime);
    if (showsTime) {
        QString text =
            QStringLiteral("Checked at ") +
            QLocale().toString(m.report()->checkedAt.toLocalTime().time(), QLocale::ShortFormat);
        // A refused Check Again (a reconnecting session) says so: the list is the old one.
        const bool refused = m.error().has_value();
        if (refused) {
            text += QString::fromUtf8(" · Couldn’t check again: ") + *m.error();
        }
        m_checkedAt->setText(text);
        Palette::tint(*m_checkedAt,
                      refused ? Palette::red() : Palette::secondary(QApplication::palette()));
    }
    m_check->setEnabled(!running);
    if (running) {
        // Text and icon are emptied because the button would otherwise draw them beneath the busy
        // row.
        m_check->setText(QString());
        m_check->setIcon(QIcon());
        m_checking->show();
        // The emptied button would shrink, so it takes the busy row's size, at least 26 high, and
        // the row is then stretched to fill it.
        m_check->setFixedSize(m_checking->sizeHint().expandedTo(QSize(0, 26)));
        m_checking->resize(m_check->size());
    } else {
        m_checking->hide();
        m_check->setText(QStringLiteral("Check Again"));
        m_check->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise")));
        // Undoes setFixedSize(), which sets both minimum and maximum; resetting only one would
        // leave the button limited to the busy size.
        m_check->setMinimumSize(0, 0);
        m_check->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

// Swaps the widget below the header. The findings area is only hidden and stays in the layout,
// ready to be shown again; any other page is removed and destroyed, so callers must pass a new one
// each time.
void HealthCheckView::showMain(QWidget* main) {
    if (m_main == main) {
        return;
    }
    if (m_main) {
        m_main->hide();
        if (m_main != m_findings) {
            // Deleted later: its own button may be what changed the state.
            m_body->removeWidget(m_main);
            m_main->deleteLater();
        }
    }
    m_main = main;
    // The findings area is already in the layout when it returns, and must not be added twice.
    if (m_body->indexOf(main) < 0) {
        m_body->addWidget(main, 1);
    }
    main->show();
}

void HealthCheckView::syncMain() {
    const HealthCheckModel& m = *m_model;
    const State s = state(m);
    // The key gathers what the page would display. While it stays the same, the page is left
    // alone, so a change signal that does not concern it does not replace the button a user is
    // about to press. An ignored count going from 2 to 3 changes the key, because the page's
    // button names that number.
    QString key;
    switch (s) {
    case State::checking:
        key = QStringLiteral("checking:") + checkingText(m);
        break;
    case State::notChecked:
        key = QStringLiteral("not:") + m.error().value_or(QString());
        break;
    case State::findings:
        key = QStringLiteral("findings");
        break;
    case State::noProblems:
        key = QStringLiteral("none:") + summary(m) + u':' + QString::number(m.ignoredCount());
        break;
    case State::incomplete:
        key = QStringLiteral("incomplete:") + summary(m) + u':' + QString::number(m.ignoredCount());
        break;
    }
    if (key != m_mainKey || !m_main) {
        m_mainKey = key;
        // The buttons hold the model weakly, so one still waiting for its deletion does not keep
        // the model alive.
        std::weak_ptr<HealthCheckModel> weak = m_model;
        // A lambda, so that the button is created only in the cases that put it on a page.
        const auto tryAgain = [&] {
            QPushButton* again = actionButton(QStringLiteral("Try Again"));
            connect(again, &QPushButton::clicked, this, [weak] {
                if (auto model = weak.lock()) {
                    model->run();
                }
            });
            return again;
        };
        // "Show N Ignored" when there are ignored findings, else no action.
        const auto showIgnored = [&]() -> QPushButton* {
            const int ignored = m.ignoredCount();
            if (ignored == 0) {
                return nullptr;
            }
            QPushButton* show = actionButton(QStringLiteral("Show ") + QString::number(ignored) +
                                             QStringLiteral(" Ignored"));
            connect(show, &QPushButton::clicked, this, [weak] {
                if (auto model = weak.lock()) {
                    // Makes the ignored findings visible, which turns the state to findings and
                    // replaces the page this button sits on.
                    model->setShowsIgnored(true);
                }
            });
            return show;
        };
        switch (s) {
        case State::checking: {
            auto* area = new QWidget(this);
            auto* column = new QVBoxLayout(area);
            column->setSpacing(10);
            column->addStretch(1);
            column->addWidget(spinner(area, QSize(120, 8)), 0, Qt::AlignHCenter);
            auto* text = new QLabel(checkingText(m), area);
            text->setObjectName(QStringLiteral("checkingText"));
            Palette::tint(*text, Palette::secondary(QApplication::palette()));
            column->addWidget(text, 0, Qt::AlignHCenter);
            column->addStretch(1);
            showMain(area);
            break;
        }
        case State::notChecked:
            showMain(new EmptyStateView(QStringLiteral("Couldn’t check"),
                                        QStringLiteral("exclamationmark.triangle"), m.error(),
                                        Palette::red(), true, tryAgain(), this));
            break;
        case State::noProblems:
            showMain(new EmptyStateView(QStringLiteral("No problems found"),
                                        QStringLiteral("checkmark.seal"), summary(m),
                                        Palette::green(), true, showIgnored(), this));
            break;
        case State::incomplete: {
            const HealthCheck::Report& report = *m.report();
            // Nothing ran at all (a server gone away): as good as not checked.
            if (report.passed().isEmpty() && report.partial.isEmpty() && m.ignoredCount() == 0) {
                showMain(new EmptyStateView(
                    QStringLiteral("Couldn’t check"), QStringLiteral("exclamationmark.triangle"),
                    noCheckRan(report), Palette::red(), true, tryAgain(), this));
                break;
            }
            showMain(new EmptyStateView(QStringLiteral("Not everything was checked"),
                                        QStringLiteral("exclamationmark.triangle"), summary(m),
                                        Palette::orange(), true, showIgnored(), this));
            break;
        }
        case State::findings:
            // Built on first need and then kept, so list and detail outlive a visit to another
            // page.
            if (!m_findings) {
                m_findings = new QWidget(this);
                auto* row = new QHBoxLayout(m_findings);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(0);
                m_list = new FindingList(m_model, m_workspace, m_findings);
                m_list->setMinimumWidth(260);
                m_list->setMaximumWidth(440);
                m_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
                // List and detail share the width 340 to 600, with the list held between 260 and
                // 440. At about 940 wide the list gets 340; much wider, it stops at 440 and the
                // detail takes the rest.
                row->addWidget(m_list, 340);
                auto* divider = new QFrame(m_findings);
                divider->setFrameShape(QFrame::VLine);
                divider->setFrameShadow(QFrame::Sunken);
                row->addWidget(divider);
                m_detailSlot = new QVBoxLayout();
                m_detailSlot->setContentsMargins(0, 0, 0, 0);
                row->addLayout(m_detailSlot, 600);
            }
            showMain(m_findings);
            break;
        }
    }
    // Outside the key check on purpose: the key is just "findings" whichever finding is selected,
    // so a moved selection would otherwise never reach the detail.
    if (s == State::findings) {
        syncDetail();
    }
}

void HealthCheckView::syncDetail() {
    // The slot is created together with the findings area; before that there is nowhere to put a
    // detail.
    if (!m_detailSlot) {
        return;
    }
    const std::optional<HealthFinding> selected = m_model->selectedFinding();
    // The flag is needed besides the comparison: at first both sides are empty and would count as
    // equal, and the "Nothing selected" page would never be made. Comparing whole findings, not
    // ids, lets a new run's changed finding replace the detail.
    if (m_detailMade && selected == m_detailFinding) {
        return;
    }
    m_detailMade = true;
    m_detailFinding = selected;
    if (m_detail) {
        // Deleted later: its own Ignore button may be what moved the selection.
        m_detail->hide();
        m_detailSlot->removeWidget(m_detail);
        m_detail->deleteLater();
    }
    if (selected) {
        m_detail = new FindingDetail(*selected, m_model, m_workspace, m_findings);
    } else {
        m_detail = new EmptyStateView(
            QStringLiteral("Nothing selected"), QStringLiteral("square.dashed"), std::nullopt,
            Palette::secondary(QApplication::palette()), true, nullptr, m_findings);
    }
    // m_detail already points to the new widget here, so the one awaiting deletion is no longer
    // reachable through it.
    m_detailSlot->addWidget(m_detail);
}

} // namespace velto
