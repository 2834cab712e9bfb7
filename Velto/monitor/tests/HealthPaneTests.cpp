// The health section's pane: the four states (checking, couldn't check, findings, no
// problems), the severity filter, the finding list with its footer and menus, the detail
// of a finding with its query, fix and caution, and the fix scripts and tab titles the
// actions hand to the window. Runs use recorded results on a live session, as the model's
// tests do. Pictures go to snapshots/ beside the test program.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/monitor/HealthCheckView.h"
#include "Velto/monitor/tests/PaneTestSupport.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/health/HealthCheckBodies.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Typography.h"
#include "platform/UserDefaults.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Severity = HealthFinding::Severity;
using Check = HealthFinding::Check;

namespace {

// Five tables without a key (t1…t5), a table near wraparound and one with dead rows; the
// slow-queries check is skipped (its extension is not in the database). While `hold` is
// set the run waits before its first check.
HealthCheck::Read recorded(std::shared_ptr<int> runs, std::shared_ptr<bool> hold) {
    // `hold` is shared with the test and read again on each turn of the loop below, so a test can
    // stop and release a run that has already started.
    return [runs, hold](QString sql) -> QCoro::Task<PGStatementResult> {
        if (sql == HealthCheck::SQL::statisticsAge) {
            ++*runs;
            // Sleeps at least once even when `hold` is false, so a run is always still going when
            // the call that started it returns. While `hold` is true it looks again every 5 ms,
            // and a test that never clears it never sees the run end.
            do {
                co_await QCoro::sleepFor(5ms);
            } while (*hold);
        }
        if (sql == HealthCheck::SQL::missingPrimaryKeys) {
            QList<QList<Cell>> rows;
            for (int i = 1; i <= 5; ++i) {
                rows.append({QStringLiteral("public"), QStringLiteral("t%1").arg(i)});
            }
            co_return result(2, rows);
        }
        // The null first cell tells the slow-queries check that its extension is available but not
        // in this database. The check is then skipped with a reason, which gives the pane its Not
        // Checked section and keeps it from reporting that all is well.
        if (sql.contains(QStringLiteral("pg_available_extensions"))) {
            co_return result(2, {{null, QStringLiteral("t")}});
        }
        if (sql == HealthCheck::SQL::wraparound) {
            co_return result(3, {{QStringLiteral("public"), QStringLiteral("old"),
                                  QStringLiteral("1100000000")}});
        }
        if (sql == HealthCheck::SQL::deadRows) {
            co_return result(5, {{QStringLiteral("public"), QStringLiteral("d"),
                                  QStringLiteral("10000"), QStringLiteral("10000"), null}});
        }
        // The remaining queries find nothing, so their checks fill the Passed section.
        co_return result(10, {});
    };
}

// Everything a shown pane needs, on a live session. The order of the members matters: the defaults
// file lies in `dir`, so `dir` comes first. The hooks from workspace() hold `this`, so the view
// must not outlive the object.
struct LivePane {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<HealthCheckModel> model;
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    std::shared_ptr<bool> hold = std::make_shared<bool>(false);
    QList<std::pair<QString, std::optional<QString>>> opened;
    QList<std::tuple<QString, QString, bool>> relations;
    std::unique_ptr<HealthCheckView> view;

    // The view is made but not shown. Showing it without a report starts a check, so a test can
    // still set `hold`, swap the reader or drop the connection before calling show().
    explicit LivePane(const PostgresServer& server) {
        session = DatabaseSession::create(server.profile, server.config);
        runTask(session->connect(), 60s, "connect");
        model = std::make_shared<HealthCheckModel>(session, &defaults);
        model->setRead(recorded(runs, hold));
        view = std::make_unique<HealthCheckView>(model, workspace());
        view->resize(980, 620);
    }
    // The view goes first, so no widget is left to react when the session disconnects.
    ~LivePane() {
        view.reset();
        session->disconnect();
    }
    // The two hooks the window would supply. The first gets the text for a query tab and an
    // optional title, the second a relation and whether its structure is wanted rather than its
    // rows. Here they only record what they were given.
    HealthWorkspace workspace() {
        return {[this](const QString& text, const std::optional<QString>& title) {
                    opened.append({text, title});
                },
                [this](const QString& schema, const QString& name, bool structure) {
                    relations.append({schema, name, structure});
                }};
    }
    // Needs both an ended run and a report. A refused first check leaves no report, so this waits
    // out its 30 s and returns false. Once a report exists it waits only for the run to end, so
    // after a second click it relies on the click having started the run at once.
    bool checked() {
        return spinUntil([&] { return !model->isRunning() && model->report(); }, 30s);
    }
};

// The PostgreSQL row wrapped so that a test can make a session lose its connection and stay
// reconnecting: its reopens wait until opens.release(). Made before the session.
struct HeldReconnect {
    // Declared before `row`, which is built with it; members are initialised in the order they are
    // declared.
    std::shared_ptr<ConnectionLog> log = std::make_shared<ConnectionLog>();
    WrappedRow row{DatabaseEngine::postgres, log};
    FailingOpens opens{DatabaseEngine::postgres};
    /// Whether `session`, which this row opened, reconnects now.
    bool start(DatabaseSession& session) {
        // The hold comes before the loss is reported. The other way round, the first reopen could
        // succeed before anyone saw the session reconnecting.
        opens.hold();
        // Empty when the session was not opened through this row, which is what happens if the
        // session was made first. The caller asserts on the result, so the test stops here and not
        // at a later, less clear check.
        if (row.opened->isEmpty()) {
            return false;
        }
        // Only tells the session that its first connection is lost. The server keeps running, so
        // the reopen can succeed once opens.release() is called.
        row.opened->at(0).meta->reportLost();
        return spinUntil([&] { return session.isReconnecting(); }, 5s);
    }
};

// Gives null when the pane shows something else, such as the list of findings, so callers assert
// on the result before they use it.
EmptyStateView* emptyState(QWidget* widget) {
    return dynamic_cast<EmptyStateView*>(widget);
}

// Takes the menu over and deletes it, so it must come from new and not be used afterwards. A
// separator is listed as "-".
QStringList texts(QMenu* menu) {
    QStringList out = paneMenuTexts(menu);
    delete menu;
    return out;
}

// Returns the first item whose text matches exactly, or null. Callers that don't check the result
// rely on the item being there.
QAction* itemTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions()) {
        if (a->text() == title) {
            return a;
        }
    }
    return nullptr;
}

// Builds a warning with neither query nor relation. Tests that need those, or another severity,
// set them on the result.
HealthFinding finding(QString id, Check check, QString title, std::optional<QString> fix = {},
                      std::optional<QString> caution = {}) {
    HealthFinding f;
    f.id = std::move(id);
    f.check = check;
    f.severity = Severity::warning;
    f.title = std::move(title);
    // Reads f.title and not the parameter, which was moved from on the line above.
    f.detail = QStringLiteral("Detail of ") + f.title;
    f.fix = std::move(fix);
    f.caution = std::move(caution);
    return f;
}

/// An offline model: the menus and the detail read only its ignored set.
struct OfflineModel {
    QTemporaryDir dir;
    // Built after `dir` and before `model`: the file lies in the one, and the other is given a
    // pointer to this store.
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    std::shared_ptr<HealthCheckModel> model =
        std::make_shared<HealthCheckModel>(offlinePaneSession(), &defaults);
};

/// The picture to look at, then the readers' check in both appearances and at the narrowest
/// width the pane's window allows.
void readableSnapshot(QWidget& widget, const QString& name) {
    // The picture comes first, while the widget still has the size the test gave it; the check
    // that follows looks at other widths.
    paneSnapshot(widget, name);
    expectReadableEverywhere(widget, name);
}

} // namespace

// Needs no server: the session is offline, so both the check that showing starts and the one from
// the button are refused. A refusal without an earlier report is the notChecked state, which has a
// message and a button in place of a list.
TEST(HealthPane, NotConnectedShowsCouldntCheckWithTryAgain) {
    OfflineModel offline;
    HealthCheckView view(offline.model, HealthWorkspace{});
    view.resize(820, 420);
    view.show(); // shown without a report: it tries to check
    QCoreApplication::processEvents();
    EXPECT_EQ(HealthCheckView::state(*offline.model), HealthCheckView::State::notChecked);
    EmptyStateView* state = emptyState(view.mainWidget());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title(), QStringLiteral("Couldn’t check"));
    EXPECT_EQ(state->message(), QStringLiteral("Not connected."));
    // In this state the actions widget is the button itself. In a state without one the cast would
    // give null.
    auto* again = qobject_cast<QPushButton*>(state->actions());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), QStringLiteral("Try Again"));
    // Trying again is refused in the same way, and the reason stays the same.
    again->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(offline.model->error(), QStringLiteral("Not connected."));
    // No report: every filter button is off, with a zero count and its word.
    const struct {
        Severity severity;
        const char* tip;
    } filters[] = {{Severity::critical, "0 critical"},
                   {Severity::warning, "0 warnings"},
                   {Severity::suggestion, "0 suggestions"}};
    // "critical" has no plural form, while the other two words take an s for every count but 1,
    // zero included.
    for (const auto& row : filters) {
        SCOPED_TRACE(row.tip);
        EXPECT_FALSE(view.filterButton(row.severity)->isEnabled());
        EXPECT_EQ(view.filterButton(row.severity)->toolTip(), QString::fromUtf8(row.tip));
    }
    EXPECT_FALSE(view.checkedAtLabel()->isVisible());
    EXPECT_EQ(view.checkButton()->text(), QStringLiteral("Check Again"));
    readableSnapshot(view, QStringLiteral("health-couldnt-check"));
}

// Follows one pane through a held first check, its results, a change of selection, hiding and
// showing, and a second check. The count of runs shows which of these steps started a check: it
// ends at 2, one from the first show and one from the button.
TEST(HealthPane, ChecksWhenShownThenListsTheFindingsBesideTheSelectedDetail) {
    VELTO_REQUIRE_POSTGRES(server);
    LivePane pane(server);
    HealthCheckModel& m = *pane.model;
    *pane.hold = true;
    pane.view->show();
    ASSERT_TRUE(spinUntil([&] { return m.isRunning(); }, 5s));
    EXPECT_EQ(HealthCheckView::state(m), HealthCheckView::State::checking);
    // The label is found by its object name, so renaming it in the view breaks this test.
    auto* checking = pane.view->mainWidget()->findChild<QLabel*>(QStringLiteral("checkingText"));
    ASSERT_TRUE(checking);
    EXPECT_EQ(checking->text(), QStringLiteral("Checking ") + m.databaseName() + u'…');
    EXPECT_FALSE(pane.view->checkButton()->isEnabled());
    EXPECT_FALSE(pane.view->checkedAtLabel()->isVisible());
    QCoreApplication::processEvents(); // the new state's layout
    readableSnapshot(*pane.view, QStringLiteral("health-checking"));

    *pane.hold = false;
    ASSERT_TRUE(pane.checked());
    QCoreApplication::processEvents();
    EXPECT_EQ(HealthCheckView::state(m), HealthCheckView::State::findings);
    EXPECT_TRUE(pane.view->checkButton()->isEnabled());
    EXPECT_TRUE(pane.view->checkedAtLabel()->isVisible());
    EXPECT_TRUE(pane.view->checkedAtLabel()->text().startsWith(QStringLiteral("Checked at ")));
    // The list exists only in the findings state, so it is fetched after the run has ended and the
    // events have been processed.
    FindingList* list = pane.view->findingList();
    ASSERT_TRUE(list);
    // The groups in report order, each followed by its findings, then Passed, Not Checked.
    const QList<FindingListRow>& rows = list->rows()->rows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first().kind, FindingListRow::Kind::group);
    int findings = 0;
    for (const FindingListRow& r : rows) {
        // The comparison adds 1 for a finding and 0 for any other kind of row.
        findings += r.kind == FindingListRow::Kind::finding;
    }
    EXPECT_EQ(findings, m.visibleFindings().size());
    // The list's groups are the model's, in its order, with its findings.
    QList<HealthCheckModel::Group> listed;
    // Turns the flat rows back into groups: a group row opens a new one, and each finding goes to
    // the group opened last. This relies on the first row being a group, since last() must not be
    // called on an empty list. Comparing with groups() then checks membership and both orders at
    // once.
    for (const FindingListRow& r : rows) {
        if (r.kind == FindingListRow::Kind::group) {
            listed.append({r.check, {}});
            EXPECT_GT(r.number, 0);
        } else if (r.kind == FindingListRow::Kind::finding) {
            listed.last().findings.append(r.finding);
        }
    }
    EXPECT_EQ(listed, m.groups());
    // Section rows are told apart by their text. Passed is there because most queries return
    // nothing, Not Checked because the slow-queries check was skipped.
    const auto section = [&](const QString& title) {
        return std::find_if(rows.begin(), rows.end(), [&](const FindingListRow& r) {
                   return r.kind == FindingListRow::Kind::section && r.text == title;
               }) != rows.end();
    };
    EXPECT_TRUE(section(QStringLiteral("Passed")));
    EXPECT_TRUE(section(QStringLiteral("Not Checked")));
    // The first listed finding is selected, in the list and in the detail.
    ASSERT_TRUE(m.selection());
    // The list's model gives a finding's id under Qt::UserRole, which ties a row to the model's
    // selection.
    EXPECT_EQ(list->list()->currentIndex().data(Qt::UserRole).toString(), *m.selection());
    ASSERT_TRUE(pane.view->detail());
    EXPECT_EQ(pane.view->detail()->finding().id, *m.selection());
    readableSnapshot(*pane.view, QStringLiteral("health-results"));

    // Selecting another row selects it in the model; the detail follows.
    const QModelIndex last =
        list->rows()->index(int(std::find_if(rows.rbegin(), rows.rend(),
                                             [](const FindingListRow& r) {
                                                 return r.kind == FindingListRow::Kind::finding;
                                             })
                                    .base() -
                                rows.begin() - 1));
    list->list()->setCurrentIndex(last);
    // The model follows the list at once. The detail is looked at only after the events have been
    // processed.
    EXPECT_EQ(m.selection(), last.data(Qt::UserRole).toString());
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.view->detail()->finding().id, *m.selection());

    // Reopening shows the stored report and starts nothing.
    pane.view->hide();
    pane.view->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m.isRunning());
    // Still the one run from the first show: a pane that has a report does not check again on
    // being shown.
    EXPECT_EQ(*pane.runs, 1);

    // The summary names every skipped check in lower case with its reason.
    QStringList items;
    // Builds the expected text from the report itself, so the check is of the summary's wording
    // and order, not of which checks were skipped.
    for (const HealthCheck::Skipped& s : m.report()->skipped) {
        items << HealthFinding::titleOf(s.check).toLower() + " (" + s.reason + ")";
    }
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(HealthCheckView::summary(m), m.databaseName() + " passed " +
                                               QString::number(m.report()->passed().size()) +
                                               " checks. Not checked: " + items.join("; "));

    // Check Again: the previous report stays listed while the header says it is checking.
    *pane.hold = true;
    // `hold` was set before the click, so the run stays at its first read while the header is
    // looked at. Without it the run could end before the checks below.
    pane.view->checkButton()->click();
    ASSERT_TRUE(m.isRunning());
    // The state depends on the report and not only on whether a run is going. With an earlier
    // report the list stays; the checking state is for a run that has none to show.
    EXPECT_EQ(HealthCheckView::state(m), HealthCheckView::State::findings);
    EXPECT_FALSE(pane.view->checkedAtLabel()->isVisible());
    EXPECT_FALSE(pane.view->checkButton()->isEnabled());
    *pane.hold = false;
    ASSERT_TRUE(pane.checked());
    EXPECT_TRUE(pane.view->checkedAtLabel()->isVisible());
    EXPECT_EQ(*pane.runs, 2);
}

// The recorded rows give 1 critical finding, 1 warning and 5 suggestions, so all three filter
// buttons start enabled.
TEST(HealthPane, FilterButtonsCountTheirSeverityAndToggle) {
    VELTO_REQUIRE_POSTGRES(server);
    LivePane pane(server);
    HealthCheckModel& m = *pane.model;
    pane.view->show();
    ASSERT_TRUE(pane.checked());
    QCoreApplication::processEvents();
    // With no filter active, a button is enabled exactly when its severity has findings, and its
    // tool tip carries the same count.
    for (Severity s : HealthFinding::allSeverities()) {
        SCOPED_TRACE(int(s));
        QPushButton* button = pane.view->filterButton(s);
        const int count = m.findingCount(s);
        EXPECT_EQ(button->isEnabled(), count > 0);
        EXPECT_EQ(button->toolTip(), HealthCheckView::filterToolTip(s, count, false));
    }
    // Counts are given directly here, because the recorded report does not have every singular and
    // plural. "critical" reads the same for any number, and the last argument adds the note for an
    // active filter.
    EXPECT_EQ(HealthCheckView::filterToolTip(Severity::warning, 1, false), "1 warning");
    EXPECT_EQ(HealthCheckView::filterToolTip(Severity::warning, 2, false), "2 warnings");
    EXPECT_EQ(HealthCheckView::filterToolTip(Severity::critical, 3, true),
              "3 critical (showing only these)");
    EXPECT_EQ(HealthCheckView::filterToolTip(Severity::suggestion, 1, false), "1 suggestion");

    // A filter with findings lists only them; pressing it again clears it.
    Severity some = Severity::suggestion;
    // Ends with the last severity, in the order of allSeverities(), that has findings. The test
    // therefore does not depend on which severities the recorded rows produce.
    for (Severity s : HealthFinding::allSeverities()) {
        if (m.findingCount(s) > 0) {
            some = s;
        }
    }
    pane.view->filterButton(some)->click();
    EXPECT_EQ(m.severity(), some);
    EXPECT_TRUE(pane.view->filterButton(some)->toolTip().endsWith(" (showing only these)"));
    // The detail has to show a finding the filter lets through, even if another severity was
    // selected before the click.
    EXPECT_EQ(pane.view->detail()->finding().severity, some);
    QCoreApplication::processEvents();
    readableSnapshot(*pane.view, QStringLiteral("health-filtered"));
    // The same button turns its filter off, which gives no severity at all and not some default
    // one.
    pane.view->filterButton(some)->click();
    EXPECT_EQ(m.severity(), std::nullopt);

    // A filter that lists nothing keeps the findings state and says so in the list.
    for (Severity s : HealthFinding::allSeverities()) {
        if (m.findingCount(s) == 0) {
            m.setSeverity(s);
            QCoreApplication::processEvents();
            EXPECT_EQ(HealthCheckView::state(m), HealthCheckView::State::findings);
            ASSERT_TRUE(pane.view->findingList());
            const auto& rows = pane.view->findingList()->rows()->rows();
            ASSERT_FALSE(rows.isEmpty());
            EXPECT_EQ(rows.first().kind, FindingListRow::Kind::nothingToShow);
            EXPECT_EQ(rows.first().text, "No " + HealthCheckView::severityWord(s, 2) + " to show.");
            EXPECT_TRUE(pane.view->filterButton(s)->isEnabled()) << "an active filter turns off";
            break;
        }
    }
    // A narrow pane drops the words and keeps symbol and count.
    m.setSeverity(std::nullopt);
    // The pane is still at the 980 pixels LivePane gave it, which has room for the words.
    EXPECT_TRUE(pane.view->filterShowsWords());
    pane.view->resize(380, 400);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.view->filterShowsWords());
}

// Works through the seven recorded findings: six ignored, then shown and hidden from the footer,
// then all seven ignored. The last step reaches the state without a list, where the way back is a
// button in the empty state and no longer the footer.
TEST(HealthPane, IgnoringEverythingShowsNoFindingsAndTheFooterBringsThemBack) {
    VELTO_REQUIRE_POSTGRES(server);
    LivePane pane(server);
    HealthCheckModel& m = *pane.model;
    pane.view->show();
    ASSERT_TRUE(pane.checked());
    QCoreApplication::processEvents();
    const QList<HealthFinding> all = m.report()->findings;
    const QList<HealthFinding> rest = all.mid(1);
    // Leaves just the first finding listed. The list and its footer therefore stay on screen, and
    // the footer reads "6 ignored".
    m.setIgnored(rest, true);
    QCoreApplication::processEvents();
    FindingList* list = pane.view->findingList();
    EXPECT_TRUE(list->footer()->isVisible());
    EXPECT_EQ(list->footerLabel()->text(), QString::number(rest.size()) + " ignored");
    EXPECT_EQ(list->footerButton()->text(), "Show");
    list->footerButton()->click();
    EXPECT_TRUE(m.showsIgnored());
    EXPECT_EQ(list->footerButton()->text(), "Hide");
    const auto& rows = list->rows()->rows();
    // With ignored findings shown they are rows like the others, marked by their `ignored` flag.
    const auto ignoredRow = std::find_if(rows.begin(), rows.end(), [](const FindingListRow& r) {
        return r.kind == FindingListRow::Kind::finding && r.ignored;
    });
    ASSERT_NE(ignoredRow, rows.end());
    // The row's accessible text is the same label findingRowLabel() makes, ending in ", ignored",
    // so a screen reader hears what the eye sees.
    EXPECT_EQ(
        list->rows()->index(int(ignoredRow - rows.begin())).data(Qt::AccessibleTextRole).toString(),
        findingRowLabel(ignoredRow->finding, true));
    // Hiding them while an ignored finding is selected moves to the first listed one.
    m.setSelection(rest.last().id);
    // A selection may not stay on a finding that is no longer listed. Only all.first() is left in
    // the list, so the selection goes there.
    list->footerButton()->click();
    EXPECT_EQ(m.selection(), all.first().id);

    // Now all seven are ignored and hidden, so no finding is left to list.
    m.setIgnored({all.first()}, true);
    QCoreApplication::processEvents();
    // Nothing listed, but slow queries were skipped: not shown as clean.
    EXPECT_EQ(HealthCheckView::state(m), HealthCheckView::State::incomplete);
    EmptyStateView* state = emptyState(pane.view->mainWidget());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title(), QString::fromUtf8("Not everything was checked"));
    EXPECT_EQ(state->message(), HealthCheckView::summary(m));
    // The empty state offers a button here because there are ignored findings to bring back; its
    // text gives their number, 7.
    auto* showIgnored = qobject_cast<QPushButton*>(state->actions());
    ASSERT_TRUE(showIgnored);
    EXPECT_EQ(showIgnored->text(), "Show " + QString::number(all.size()) + " Ignored");
    readableSnapshot(*pane.view, QStringLiteral("health-all-ignored-one-skipped"));
    showIgnored->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.showsIgnored());
    EXPECT_EQ(HealthCheckView::state(m), HealthCheckView::State::findings);
    ASSERT_TRUE(pane.view->detail());
    // The selected finding is itself ignored, so its button offers the opposite action.
    EXPECT_EQ(pane.view->detail()->ignoreButton()->text(), "Stop Ignoring");
}

// The detail is built directly, without a pane or a run. Each button is clicked once and its
// result is read from the clipboard, from the two recording hooks or from the model's ignored set.
TEST(HealthPane, TheDetailShowsQueryFixAndCautionAndHandsThemToTheWindow) {
    OfflineModel offline;
    HealthFinding f =
        finding(QStringLiteral("slow:1"), Check::slowQueries,
                QStringLiteral("A statement takes 2.5 s on average"),
                QStringLiteral("CREATE INDEX CONCURRENTLY ON public.orders (user_id);"),
                QStringLiteral("Building it reads the whole table."));
    f.severity = Severity::critical;
    // Written in lower case so that formatting has something to change, which lets the checks
    // below tell the shown text from the stored one.
    f.query = QStringLiteral("select * from orders where user_id = $1");
    f.relation = HealthFinding::Relation{QStringLiteral("public"), QStringLiteral("orders")};
    QList<std::pair<QString, std::optional<QString>>> opened;
    QList<std::tuple<QString, QString, bool>> relations;
    // The hooks hold the two lists by reference, so the lists are declared before the detail that
    // can call them.
    HealthWorkspace workspace{[&](const QString& text, const std::optional<QString>& title) {
                                  opened.append({text, title});
                              },
                              [&](const QString& schema, const QString& name, bool structure) {
                                  relations.append({schema, name, structure});
                              }};
    FindingDetail detail(f, offline.model, workspace);
    detail.resize(640, 640);
    detail.show();
    QCoreApplication::processEvents();

    const QString formatted = HealthActions::formattedQuery(*f.query);
    EXPECT_NE(formatted, *f.query);
    EXPECT_TRUE(formatted.startsWith("SELECT")) << formatted.toStdString();
    // These are null for a finding without the matching part, as the bare finding at the end
    // shows, so they are checked before they are used.
    ASSERT_TRUE(detail.queryBlock() && detail.fixBlock() && detail.cautionLabel());
    EXPECT_EQ(detail.queryBlock()->sql(), formatted);
    EXPECT_EQ(detail.fixBlock()->sql(), *f.fix);
    EXPECT_EQ(detail.cautionLabel()->text(), *f.caution);
    readableSnapshot(detail, QStringLiteral("health-finding-detail"));

    detail.copyQueryButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), *f.query) << "copied as the finding holds it";
    // Opens the formatted text, whereas copying gave the query just as the finding holds it. The
    // first entry of `opened` below shows the difference.
    detail.openQueryButton()->click();
    detail.copyFixButton()->click();
    // The copied script has the title and the caution as SQL comments above the fix, and ends with
    // a newline.
    EXPECT_EQ(QApplication::clipboard()->text(),
              "-- " + f.title + "\n-- " + *f.caution + "\n" + *f.fix + "\n");
    detail.openFixButton()->click();
    ASSERT_EQ(opened.size(), 2);
    // A query is opened without a title and a fix with one, so the window can tell the two apart
    // in its tabs.
    EXPECT_EQ(opened[0], std::make_pair(formatted, std::optional<QString>()));
    EXPECT_EQ(opened[1].first, HealthActions::combinedFixScript({f}));
    EXPECT_EQ(opened[1].second, "Fix: Slow queries");
    EXPECT_EQ(detail.relationButton()->text(), "Open orders");
    detail.relationButton()->click();
    ASSERT_EQ(relations.size(), 1);
    // The last value is false: a slow query's table is opened on its rows and not on its
    // structure.
    EXPECT_EQ(relations[0], std::make_tuple(QString("public"), QString("orders"), false));

    EXPECT_EQ(detail.ignoreButton()->text(), "Ignore");
    // The text of the button follows the model's ignored set, so one button both ignores and takes
    // it back.
    detail.ignoreButton()->click();
    EXPECT_TRUE(offline.model->ignored().contains(f.id));
    EXPECT_EQ(detail.ignoreButton()->text(), "Stop Ignoring");
    detail.ignoreButton()->click();
    EXPECT_FALSE(offline.model->ignored().contains(f.id));

    // Without query, fix or caution, their sections are left out; no hooks, no buttons.
    FindingDetail bare(finding(QStringLiteral("x"), Check::deadRows, QStringLiteral("Bare")),
                       offline.model, HealthWorkspace{});
    EXPECT_FALSE(bare.queryBlock());
    EXPECT_FALSE(bare.fixBlock());
    EXPECT_FALSE(bare.cautionLabel());
    EXPECT_FALSE(bare.relationButton());
}

TEST(HealthPane, FixScriptsTitlesAndRelationButtons) {
    // Four findings to combine: a fix without a caution, a fix with one, no fix, and a fix from a
    // different check.
    const HealthFinding t = finding("a", Check::unusedIndex, "T", QStringLiteral("F"));
    const HealthFinding c = finding("b", Check::unusedIndex, "T2", QStringLiteral("F2"), "C");
    const HealthFinding none = finding("c", Check::unusedIndex, "no fix");
    const HealthFinding other = finding("d", Check::deadRows, "D", QStringLiteral("VACUUM d;"));
    const struct {
        const char* name;
        QList<HealthFinding> findings;
        QString script;
        QString title;
    } rows[] = {
        {"one without caution", {t}, "-- T\nF\n", "Fix: Unused indexes"},
        {"one with caution", {c}, "-- T2\n-- C\nF2\n", "Fix: Unused indexes"},
        {"two, one without fix between",
         {t, none, c},
         "-- T\nF\n\n-- T2\n-- C\nF2\n",
         "Fix: Unused indexes"},
        {"mixed checks", {t, other}, "-- T\nF\n\n-- D\nVACUUM d;\n", "Health Fixes"},
    };
    // Each fix is a block that ends in a newline, with a blank line between blocks; a finding
    // without a fix leaves no gap. So T, the one without a fix, and T2 give "-- T\nF\n\n-- T2\n--
    // C\nF2\n". The tab is named after the check if all findings share it, and "Health Fixes"
    // otherwise.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HealthActions::combinedFixScript(row.findings), row.script);
        EXPECT_EQ(HealthActions::fixTabTitle(row.findings), row.title);
    }
    // With no fix at all there is no script, not even the title as a comment.
    EXPECT_EQ(HealthActions::combinedFixScript({none}), QString());

    HealthFinding unused = t;
    unused.relation = HealthFinding::Relation{"public", "orders"};
    HealthFinding dead = other;
    dead.relation = HealthFinding::Relation{"public", "orders"};
    // The check decides what is opened: an unused index is found in the table's structure, dead
    // rows concern the table itself. Both findings name the same relation, so only the check can
    // make the difference.
    EXPECT_EQ(HealthActions::relationButtonTitle(unused), "Open Structure of orders");
    EXPECT_EQ(HealthActions::relationButtonTitle(dead), "Open orders");
    QList<bool> structure;
    // The first hook is left empty, since opening a relation uses only the second.
    HealthWorkspace workspace{{},
                              [&](const QString&, const QString&, bool s) { structure.append(s); }};
    HealthActions::openRelation(unused, "public", "orders", workspace);
    HealthActions::openRelation(dead, "public", "orders", workspace);
    EXPECT_EQ(structure, (QList<bool>{true, false}));

    const HealthFinding orders = finding("o", Check::wraparound, "Orders");
    HealthFinding critical = orders;
    critical.severity = Severity::critical;
    // The label is the severity's word, the title, and ", ignored" when the flag is set. The flag
    // is passed in, so no model is needed.
    EXPECT_EQ(findingRowLabel(critical, true), "Critical: Orders, ignored");
    EXPECT_EQ(findingRowLabel(orders, false), "Warning: Orders");
}

// The same builder makes the menus for one finding and for several. The table checks which items
// appear and how they count; the blocks after it trigger them.
TEST(HealthPane, FindingActionsOfferWhatTheFindingsHave) {
    OfflineModel offline;
    HealthFinding queried = finding("q", Check::slowQueries, "Q");
    queried.query = QStringLiteral("SELECT 1");
    queried.relation = HealthFinding::Relation{"public", "orders"};
    const HealthFinding plain1 = finding("p1", Check::deadRows, "P1");
    const HealthFinding plain2 = finding("p2", Check::deadRows, "P2");
    const HealthFinding fix1 = finding("f1", Check::unusedIndex, "F1", QStringLiteral("DROP 1;"));
    const HealthFinding fix2 = finding("f2", Check::unusedIndex, "F2", QStringLiteral("DROP 2;"));
    // Has a hook for query tabs and none for relations, which the check of the disabled item below
    // depends on.
    const HealthWorkspace workspace{[](const QString&, const std::optional<QString>&) {}, {}};
    const auto items = [&](const QList<HealthFinding>& findings) {
        // Made with new because texts() deletes the menu after reading it.
        auto* menu = new QMenu;
        FindingActions::addTo(menu, findings, offline.model, workspace);
        return texts(menu);
    };
    // Fix items count just the findings with a fix, while Ignore All counts every one: of three
    // findings with two fixes, the menu says "Open 2 Fixes" but "Ignore All 3". Items are left out
    // when no finding has what they need, and the separator stays even when nothing comes before
    // it.
    const struct {
        const char* name;
        QList<HealthFinding> findings;
        QStringList items;
    } rows[] = {
        {"one without fix", {queried}, {"Open Query in a Query Tab", "Open orders", "-", "Ignore"}},
        {"several without fixes", {plain1, plain2}, {"-", "Ignore All 2"}},
        {"three, two with fixes",
         {fix1, plain1, fix2},
         {"Open 2 Fixes in a Query Tab", "Copy 2 Fixes", "-", "Ignore All 3"}},
        {"one with a fix", {fix1}, {"Open Fix in a Query Tab", "Copy Fix", "-", "Ignore"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(items(row.findings), row.items);
    }
    // The relation item needs the window's hook: without it, it is there but disabled.
    {
        QMenu menu;
        FindingActions::addTo(&menu, {queried}, offline.model, workspace);
        // Disabled and not left out, so the item keeps its place in the menu whether or not the
        // window can open relations.
        EXPECT_FALSE(itemTitled(&menu, "Open orders")->isEnabled());
        EXPECT_TRUE(itemTitled(&menu, "Open Query in a Query Tab")->isEnabled());
    }
    // All ignored: Stop Ignoring; one not ignored: Ignore All, which keeps the others.
    offline.model->setIgnored({plain1, plain2}, true);
    // The item has no number here, although it acts on both findings.
    EXPECT_EQ(items({plain1, plain2}), (QStringList{"-", "Stop Ignoring"}));
    {
        QMenu menu;
        // p1 and p2 are ignored already and f1 is not. One finding that isn't ignored is enough
        // for the menu to offer Ignore All, and triggering it adds f1 to the other two.
        FindingActions::addTo(&menu, {plain1, plain2, fix1}, offline.model, workspace);
        QAction* ignore = itemTitled(&menu, "Ignore All 3");
        ASSERT_TRUE(ignore);
        ignore->trigger();
        EXPECT_EQ(offline.model->ignored(), (QSet<QString>{"p1", "p2", "f1"}));
    }
    {
        QMenu menu;
        FindingActions::addTo(&menu, {plain1, plain2}, offline.model, workspace);
        itemTitled(&menu, "Stop Ignoring")->trigger();
        // Only the findings the menu was made for are taken out; f1 was ignored too and stays so.
        EXPECT_EQ(offline.model->ignored(), (QSet<QString>{"f1"}));
    }
    // Copy Fix puts the three lines on the clipboard.
    {
        QMenu menu;
        FindingActions::addTo(&menu, {finding("t", Check::unusedIndex, "T", "F", "C")},
                              offline.model, workspace);
        itemTitled(&menu, "Copy Fix")->trigger();
        // The same text as the detail's copy button gives: title and caution as comments, then the
        // fix and a newline.
        EXPECT_EQ(QApplication::clipboard()->text(), "-- T\n-- C\nF\n");
    }
}

// The menus are made by the list and belong to the caller, so each is deleted here after use.
TEST(HealthPane, TheListsMenusActOnTheirGroupAndOnFindingsOnly) {
    VELTO_REQUIRE_POSTGRES(server);
    LivePane pane(server);
    HealthCheckModel& m = *pane.model;
    pane.view->show();
    ASSERT_TRUE(pane.checked());
    QCoreApplication::processEvents();
    FindingList* list = pane.view->findingList();
    ASSERT_TRUE(list);
    // A copy, so `nokeys` still points at the group as it was after its findings have been ignored
    // and the model's own groups have changed.
    const auto groups = m.groups();
    const auto nokeys = std::find_if(groups.begin(), groups.end(), [](const auto& g) {
        return g.check == Check::missingPrimaryKey;
    });
    ASSERT_NE(nokeys, groups.end());
    QMenu* menu = list->groupMenu(Check::missingPrimaryKey);
    EXPECT_EQ(paneMenuTexts(menu).last(), "Ignore All " + QString::number(nokeys->findings.size()));
    // The item is looked up by the text just read from the menu, so it is triggered even if the
    // wording checked above changes.
    itemTitled(menu, paneMenuTexts(menu).last())->trigger();
    delete menu;
    // Exactly the five findings of the group are ignored. The dead rows and wraparound findings
    // are untouched.
    EXPECT_EQ(m.ignoredCount(), nokeys->findings.size());
    // A finding's context menu acts on it; other ids make an empty menu.
    const HealthFinding first = m.visibleFindings().first();
    // `first` is one of the two findings still listed, so its menu offers to ignore it.
    QMenu* context = list->contextMenu({first.id});
    EXPECT_FALSE(context->actions().isEmpty());
    EXPECT_EQ(paneMenuTexts(context).last(), "Ignore");
    delete context;
    // An id that matches no finding still gives a menu, not null, so the caller can use and delete
    // it as usual.
    QMenu* empty = list->contextMenu({QStringLiteral("no such finding")});
    EXPECT_TRUE(empty->actions().isEmpty());
    delete empty;
}

// Goes through the monitor's tab bar and not straight to the pane, so it covers the way from a
// section to its tab, its pane and its model. It needs no connection.
TEST(HealthPane, TheMonitorShowsTheHealthSectionForPostgreSQL) {
    auto session = offlinePaneSession();
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    // Asserted because indexOf() below would give -1 for a section that is missing.
    ASSERT_TRUE(monitor->sections().contains(MonitorSection::health));
    ActivityMonitorView view(monitor, [](const QString&) {});
    view.resize(900, 500);
    view.show();
    // Tabs stand in the order of sections(), so a section's position there is its tab's index.
    view.switcher()->setCurrentIndex(int(monitor->sections().indexOf(MonitorSection::health)));
    EXPECT_EQ(monitor->section(), MonitorSection::health);
    QCoreApplication::processEvents();
    auto* pane = dynamic_cast<HealthCheckView*>(view.pane(MonitorSection::health));
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isVisible());
    // The pane shows the monitor's own health model. A second one would have its own report and
    // its own ignored set.
    EXPECT_EQ(pane->model(), monitor->health());
    // Not connected: the pane's first show tried and says why.
    EXPECT_EQ(monitor->health()->error(), QStringLiteral("Not connected."));
}

// Mended: with the server gone and the session reconnecting, Check Again ran all seventeen
// checks, each failed "Not connected", and the pane showed a green "No problems found"
// with "passed 0 checks".
TEST(HealthPane, AReconnectingSessionIsRefusedAndNeverShownClean) {
    // The session is made to reconnect before the pane is first shown, so there is no earlier
    // report. The check has to be refused outright, as for a session that never connected.
    VELTO_REQUIRE_POSTGRES(server);
    // Declared before the pane so that the session's connections are opened through its row. It is
    // also destroyed after the pane, so the row is still there while the session disconnects.
    HeldReconnect held;
    LivePane pane(server);
    ASSERT_EQ(pane.session->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(held.start(*pane.session));
    pane.view->show();
    QCoreApplication::processEvents();
    // The count goes up on the first query of a run, so 0 means no check reached the reader.
    EXPECT_EQ(*pane.runs, 0);
    EXPECT_FALSE(pane.model->isRunning());
    EXPECT_EQ(pane.model->error(), QStringLiteral("Not connected."));
    EXPECT_EQ(HealthCheckView::state(*pane.model), HealthCheckView::State::notChecked);
    EmptyStateView* refused = emptyState(pane.view->mainWidget());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->title(), QStringLiteral("Couldn’t check"));
    readableSnapshot(*pane.view, QStringLiteral("health-refused-reconnecting"));
    // The held reopen can go through now. The session is let finish reconnecting before the pane
    // is torn down.
    held.opens.release();
    EXPECT_TRUE(spinUntil([&] { return !pane.session->isReconnecting(); }, 30s));
}

// Mended: Check Again while the session reconnected was refused without a sign: the old
// report stayed listed as if it had been checked again.
TEST(HealthPane, ARefusedCheckAgainSaysSoBesideTheReport) {
    // The same refusal as in the test before, but with a report already listed. The report stays,
    // and the reason is added to the header's label in place of the Couldn’t check state.
    VELTO_REQUIRE_POSTGRES(server);
    HeldReconnect held;
    LivePane pane(server);
    pane.view->show();
    ASSERT_TRUE(pane.checked());
    QCoreApplication::processEvents();
    // Kept from before the refusal, so the exact comparison below also proves that the time shown
    // is still that of the last real check.
    const QString checkedAt = pane.view->checkedAtLabel()->text();
    ASSERT_TRUE(held.start(*pane.session));
    pane.view->checkButton()->click();
    QCoreApplication::processEvents();
    // One run from the first show; the refused click added none.
    EXPECT_EQ(*pane.runs, 1) << "nothing ran";
    ASSERT_TRUE(pane.model->report()) << "the report stays listed";
    EXPECT_TRUE(pane.view->checkedAtLabel()->isVisible());
    EXPECT_EQ(pane.view->checkedAtLabel()->text(),
              checkedAt + QString::fromUtf8(" · Couldn’t check again: Not connected."));
    readableSnapshot(*pane.view, QStringLiteral("health-check-again-refused"));
    held.opens.release();
    EXPECT_TRUE(spinUntil([&] { return !pane.session->isReconnecting(); }, 30s));
    // Connected again, the same button starts a run. If it were refused again, checked() would
    // return at once on the old report, and the check of the label below would fail.
    pane.view->checkButton()->click();
    ASSERT_TRUE(pane.checked());
    EXPECT_FALSE(pane.view->checkedAtLabel()->text().contains(QString::fromUtf8("Couldn’t")));
}

// A run whose checks failed or saw only part of the activity lists nothing, yet is not
// clean; only a run where every check ran and found nothing is.
TEST(HealthPane, SkippedOrPartlySeenChecksAreNotShownAsNoProblems) {
    VELTO_REQUIRE_POSTGRES(server);
    // One row for each way a finished run can list no findings. The name goes into the trace and
    // into the name of the picture.
    const struct Row {
        const char* name;
        bool allFail; // every query fails as a server gone away would
        bool ownOnly; // the role sees only its own sessions
        HealthCheckView::State state;
        const char* title;
        const char* message; // its start
    } rows[] = {
        {"nothing-ran", true, false, HealthCheckView::State::incomplete, "Couldn’t check",
         "No check could run: Not connected"},
        {"partly-seen", false, true, HealthCheckView::State::incomplete,
         "Not everything was checked",
         "velto_test passed 15 checks. Partly checked: open transactions (Saw only this role’s "
         "sessions"},
        {"no-problems", false, false, HealthCheckView::State::noProblems, "No problems found",
         "velto_test passed all 17 checks."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LivePane pane(server);
        // Copied into locals so that the reader holds plain values of its own and no reference to
        // the table's row.
        const bool allFail = r.allFail;
        const bool ownOnly = r.ownOnly;
        // Replaces the reader LivePane put in, before show() starts the run. Neither `runs` nor
        // `hold` has any effect in this test.
        pane.model->setRead([allFail, ownOnly](QString sql) -> QCoro::Task<PGStatementResult> {
            if (allFail) {
                // Thrown inside a coroutine, so it reaches the check when the check awaits the
                // result. Each check fails by itself and the run still ends with a report, unlike
                // a refused run, which has none.
                throw PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
            }
            // "f" is how PostgreSQL writes false as text. The checks that depend on seeing other
            // roles' sessions then count as partly checked: 15 of the 17 are passed in this row,
            // and all 17 in the last one.
            if (ownOnly && sql == HealthCheck::SQL::seesAllActivity) {
                co_return cell(QStringLiteral("f"));
            }
            // The extension counts as present here. Otherwise the slow-queries check would be
            // skipped and the last row could not reach the noProblems state.
            if (sql.contains(QStringLiteral("pg_available_extensions"))) {
                co_return result(2, {{QStringLiteral("public"), QStringLiteral("t")}});
            }
            co_return result(10, {});
        });
        pane.view->show();
        ASSERT_TRUE(pane.checked());
        QCoreApplication::processEvents();
        EXPECT_EQ(HealthCheckView::state(*pane.model), r.state);
        EmptyStateView* state = emptyState(pane.view->mainWidget());
        ASSERT_TRUE(state);
        EXPECT_EQ(state->title(), QString::fromUtf8(r.title));
        ASSERT_TRUE(state->message());
        // Only the start is compared, since the reasons that follow are longer than the table
        // spells out.
        EXPECT_TRUE(state->message()->startsWith(QString::fromUtf8(r.message)))
            << state->message()->toStdString();
        readableSnapshot(*pane.view, QStringLiteral("health-") + QLatin1String(r.name));
    }
}

// Mended: a skipped check's reason was cut after three lines ("then run CREATE EXTENSI…"),
// losing what to do; its row grows to hold it whole, at the list's narrowest too.
TEST(HealthPane, ANotCheckedReasonIsListedWhole) {
    VELTO_REQUIRE_POSTGRES(server);
    LivePane pane(server);
    pane.view->show();
    ASSERT_TRUE(pane.checked());
    QCoreApplication::processEvents();
    FindingList* list = pane.view->findingList();
    ASSERT_TRUE(list);
    const QList<FindingListRow>& rows = list->rows()->rows();
    const auto skipped = std::find_if(rows.begin(), rows.end(), [](const FindingListRow& r) {
        return r.kind == FindingListRow::Kind::skipped;
    });
    ASSERT_NE(skipped, rows.end()) << "the slow-queries check is skipped here";
    // These words come near the end of the reason and tell the user what to run, so they are the
    // ones a row cut short would lose.
    ASSERT_TRUE(skipped->text.contains(QStringLiteral("CREATE EXTENSION")));
    const QModelIndex index = list->rows()->index(int(skipped - rows.begin()));
    // The size at which the row's painter sets the reason, 0.85 of the list's font. The
    // measurement below holds only as long as the two agree.
    const QFont caption = Typography::scaled(list->list()->font(), 0.85);
    // One comfortable width and the narrowest the pane allows, where the reason wraps into the
    // most lines.
    for (const int width : {980, pane.view->minimumSizeHint().width()}) {
        SCOPED_TRACE(width);
        pane.view->resize(width, 620);
        QCoreApplication::processEvents();
        // Brings the row into view, so that the picture taken at the end shows it.
        list->list()->scrollTo(index);
        QCoreApplication::processEvents();
        const QRect row = list->list()->visualRect(index);
        // The reason's room: the row less the padding, the symbol and the title line.
        const int textWidth = row.width() - 10 - 14 - 14 - 8 - 10;
        // With no limit on the lines this gives the whole reason as it wraps at this width, which
        // is what the row has to hold.
        const QStringList lines = FindingRowDelegate::wrappedLines(
            skipped->text, caption, textWidth, std::numeric_limits<int>::max());
        // Guards the test itself: a reason that fitted into three lines would say nothing about
        // longer ones.
        EXPECT_GT(lines.size(), 3) << "the narrow list wraps it into more than three lines";
        // The least height is the title line, a gap of 2, one caption line for each wrapped line,
        // and 10 of padding. With a title of 16, a line spacing of 13 and 5 lines that is 16 + 2 +
        // 65 + 10 = 93.
        EXPECT_GE(row.height(), QFontMetrics(list->list()->font()).height() + 2 +
                                    int(lines.size()) * QFontMetrics(caption).lineSpacing() + 10);
        readableSnapshot(*pane.view, QStringLiteral("health-not-checked-%1").arg(width));
    }
}

// Mended: a Not Checked row the keys reached drew no highlight, and the detail kept the
// finding shown before.
TEST(HealthPane, TheKeysOnANotCheckedRowShowWhereTheyAreAndNoOldDetail) {
    VELTO_REQUIRE_POSTGRES(server);
    LivePane pane(server);
    pane.view->resize(980, 620);
    pane.view->show();
    ASSERT_TRUE(pane.checked());
    QCoreApplication::processEvents();
    FindingList* list = pane.view->findingList();
    ASSERT_TRUE(list);
    const QList<FindingListRow>& rows = list->rows()->rows();
    const auto skipped = std::find_if(rows.begin(), rows.end(), [](const FindingListRow& r) {
        return r.kind == FindingListRow::Kind::skipped;
    });
    ASSERT_NE(skipped, rows.end()) << "the slow-queries check is skipped here";
    // The first finding is selected after a check. Without that, the empty selection checked below
    // would prove nothing.
    ASSERT_TRUE(pane.model->selection()) << "a finding is shown first";
    const QModelIndex index = list->rows()->index(int(skipped - rows.begin()));
    list->list()->setFocus(Qt::TabFocusReason);
    // NoUpdate moves the current index and leaves the selection as it is. The row under the keys
    // is then current without being selected, so the highlight cannot come from the selection.
    list->list()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.model->selection()) << "no finding's detail for a row that is none";
    // Clearing the model's selection must not move the list's current row, or the keys could never
    // get past a row without a finding.
    EXPECT_EQ(list->list()->currentIndex(), index) << "the keys stay on the row";
    list->list()->scrollTo(index);
    QCoreApplication::processEvents();
    const QRect row = list->list()->visualRect(index);
    // The grab is of the viewport, and visualRect() uses viewport coordinates too, so positions in
    // the row can be looked up in the picture directly.
    const QImage drawn = list->list()->viewport()->grab().toImage();
    // The first point lies inside the highlighted band, the second in the margin to its left.
    // Comparing the two with each other, and not with a fixed colour, keeps the check independent
    // of the appearance in use.
    const QColor band = drawn.pixelColor(row.left() + 8, row.center().y());
    const QColor plain = drawn.pixelColor(row.left() + 1, row.center().y());
    EXPECT_NE(band, plain) << "the row under the keys is highlighted";
}

TEST(HealthPane, AListTextTooLongForItsLinesEndsInAnEllipsis) {
    // The list drew the lines that fit and dropped the rest without a mark.
    const QFont font = QApplication::font();
    // Narrow enough that the long reason needs more than 3 lines and wide enough that the short
    // one does not.
    const int width = 200;
    const QString reason = QStringLiteral(
        "pg_stat_statements isn’t installed in this database. To see which queries are slow, "
        "add it to shared_preload_libraries (and restart) if it isn’t there yet, then run "
        "CREATE EXTENSION pg_stat_statements.");
    // The same reason is tried with 1, 3 and 20 lines, so whether it is cut depends on the limit
    // and not on the text. The short text has room to spare in its 3 lines and must not get an
    // ellipsis.
    const struct {
        QString text;
        int lines;
        bool cut;
    } rows[] = {{QStringLiteral("public.t1 has no primary key"), 3, false},
                {reason, 3, true},
                {reason, 1, true},
                {reason, 20, false}};
    const QFontMetrics fm(font);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        const QStringList lines =
            FindingRowDelegate::wrappedLines(row.text, font, width, row.lines);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), row.lines);
        EXPECT_EQ(lines.last().endsWith(u'…'), row.cut) << lines.join(u'|').toStdString();
        for (const QString& line : lines) {
            // Holds for the last line too, so the ellipsis has to fit within the width and is not
            // just added at the end.
            EXPECT_LE(fm.horizontalAdvance(line), width) << line.toStdString();
        }
        if (!row.cut) {
            // Shows that wrapping loses no words. simplified() folds runs of white space, so
            // spaces dropped or kept at a line break make no difference.
            EXPECT_EQ(lines.join(u' ').simplified(), row.text.simplified());
        }
    }
}

// A long "Not Checked" reason was measured a whole-pixel line spacing a line, while the painter
// sets the caption's fractional lines: its last line was cut through the middle, with the row's
// padding empty below it.
TEST(HealthPane, ANotCheckedReasonHasTheHeightThePainterSetsItIn) {
    const QString reason = QStringLiteral(
        "pg_stat_statements isn’t installed in this database. To see which queries are slow, "
        "add it to shared_preload_libraries (and restart) if it isn’t there yet, then run "
        "CREATE EXTENSION pg_stat_statements.");
    // A bare list with the real row model and delegate is enough here: row heights come from the
    // delegate, so neither a pane nor a server is needed.
    QListView view;
    // Model and delegate are made with the view as their parent, which deletes them with it.
    auto* rows = new FindingListModel(&view);
    view.setModel(rows);
    view.setItemDelegate(new FindingRowDelegate(&view));
    // Makes the list lay its rows out again when it is resized. Without it the heights could still
    // be those of the width before.
    view.setResizeMode(QListView::Adjust);
    FindingListRow section;
    section.kind = FindingListRow::Kind::section;
    section.text = QStringLiteral("Not Checked");
    FindingListRow skipped;
    skipped.kind = FindingListRow::Kind::skipped;
    skipped.check = HealthFinding::Check::slowQueries;
    skipped.text = reason;
    // Puts the skipped row at index 1, below its section title, which is the row measured in the
    // loop.
    rows->setRows({section, skipped});
    const QFont caption = Typography::scaled(view.font(), 0.85);
    for (const int width : {980, 420, 260}) {
        SCOPED_TRACE(width);
        view.resize(width, 400);
        view.show();
        QCoreApplication::processEvents();
        const QRect row = view.visualRect(rows->index(1));
        // What is left of the row for text: 10 of padding on each side, and 14, 14 and 8 for the
        // indent, the symbol and its gap, 56 in all. A row 260 wide leaves 204.
        const int textWidth = row.width() - 10 - 14 - 14 - 8 - 10;
        // The lines are joined with newlines so that the measurement below uses the same breaks as
        // the row does.
        const QString shown = FindingRowDelegate::wrappedLines(reason, caption, textWidth,
                                                               std::numeric_limits<int>::max())
                                  .join(u'\n');
        // Measures the text as one block, as it is painted, and not as a number of lines times a
        // rounded line spacing. No word wrap flag is passed, so only the newlines break it, and
        // the rectangle is tall enough not to limit the height.
        const int needed =
            QFontMetrics(caption)
                .boundingRect(QRect(0, 0, textWidth, 100000), Qt::AlignLeft | Qt::AlignTop, shown)
                .height();
        // The reason starts below 5 of padding, the title line and a gap of 2; for a title 16 high
        // that is 23.
        const int reasonTop = 5 + QFontMetrics(view.font()).height() + 2;
        // Takes the padding of 5 at the bottom off as well, so the reason must fit between the
        // title and that padding. A row 90 high with its reason at 23 has 62 for it.
        EXPECT_GE(row.height() - 5 - reasonTop, needed) << "the reason’s last line is whole";
    }
}
