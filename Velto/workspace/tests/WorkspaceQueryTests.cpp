// Query tabs of a workspace window: numbering, placing, files and saved queries, the
// deferred and shared query drafts, closing with unsaved text, duplicating, taking tabs in,
// and SQL opened by the assistant or for another connection.

#include "WorkspaceTestSupport.h"

#include "Velto/query/QueryDrafts.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoUI/style/Palette.h"

#include <QFile>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Reads the drafts back through the store and not from a window's model, so a test sees what has
// been saved for the connection. The order is the one load gives, and several tests compare it.
QStringList draftTexts(const QUuid& profile) {
    QStringList out;
    for (const auto& d : QueryDrafts::load(profile)) {
        out.append(d.text.toString());
    }
    return out;
}

// Takes raw bytes so that a test can write text that isn't valid UTF-8. The QFile closes when it
// goes out of scope, so the content is written out before the caller gets the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The id is new on each call, so two queries with the same name stay distinct. The fixed UTC time
// serves as both dates, which keeps the clock and the local zone out of the test.
SavedQueries::Query savedQuery(const QString& name, const QString& sql) {
    const QDateTime when = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    return {QUuid::createUuid(), name, sql, when, when};
}

} // namespace

// The number comes from the titles open now, compared exactly: "Query 1" and "Query 3" leave 2
// free, while "query 1" in lower case takes nothing.
TEST(WorkspaceQueries, NewQueryTabsTakeTheSmallestFreeNumber) {
    struct Row {
        const char* name;
        QStringList existing;
        QString expected;
    };
    const Row rows[] = {
        {"no query tab", {}, "Query 1"},
        {"one and two open", {"Query 1", "Query 2"}, "Query 3"},
        {"only two open", {"Query 2"}, "Query 1"},
        {"a gap", {"Query 1", "Query 3"}, "Query 2"},
        {"other titles do not count", {"Report", "query 1"}, "Query 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        for (const QString& title : row.existing) {
            // The tab is made under its default title and then renamed, so a running counter would
            // fail here: after one tab renamed to "Query 2", the next must still be "Query 1".
            m->newQueryTab()->setTitle(title);
        }
        EXPECT_EQ(m->newQueryTab("SELECT 1")->title(), row.expected);
    }
}

TEST(WorkspaceQueries, ANewQueryTabGoesRightAfterTheSelectedOneAndItsDraftExistsAtOnce) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->openTable(relation(1, "public", "a"), true);
    m->openTable(relation(2, "public", "b"), true);
    // With the first of two tabs selected, "right after the selection" and "at the end" are
    // different places.
    m->selectTab(m->tabs()[0]);
    // Drops whatever opening the tables recorded, so the list below holds just the new query tab's
    // event.
    f.tipEvents.clear();
    auto query = m->newQueryTab("SELECT 42");
    EXPECT_EQ(titles(*m), (QStringList{"a", "Query 1", "b"}));
    EXPECT_EQ(m->selectedTab()->query(), query);
    EXPECT_EQ(f.tipEvents, (QStringList{"openedTab"}));
    // The clock hasn't moved, so this draft was written by newQueryTab itself and not by the
    // deferred save that follows an edit.
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"SELECT 42"}));
    EXPECT_EQ(m->ownedDraftIDs(), (QSet<QUuid>{query->id()}));

    WorkspaceTab shown(query);
    EXPECT_EQ(shown.systemImage(), "chevron.left.forwardslash.chevron.right");
    EXPECT_EQ(shown.tintColor(), Palette::indigo());
    EXPECT_EQ(shown.longTitle(), "Query 1");

    // Without a selection there is no tab to go after, so the new one goes last. "Query 1" is
    // still open, which makes it "Query 2".
    m->setSelectedTabID(std::nullopt);
    m->newQueryTab();
    EXPECT_EQ(titles(*m).last(), "Query 2");
}

// Each edit restarts the one-second wait. The edits fall at 0, 150, 300, 450 and 600 ms, so the
// save is due at 1600 ms. The loop leaves the clock at 750, and 849 more gives 1599, where the
// store still holds "v0"; the next millisecond writes "v5". A wait counted from the first edit
// would already have saved at 1000.
TEST(WorkspaceQueries, FiveEditsWithinASecondWriteTheDraftsOnce) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    auto query = m->newQueryTab("v0");
    for (int i = 1; i <= 5; ++i) {
        query->editor().setText(QString("v%1").arg(i));
        query->onDraftChange();
        f.clock.advance(std::chrono::milliseconds(150));
    }
    f.clock.advance(std::chrono::milliseconds(849));
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"v0"}));
    EXPECT_TRUE(m->hasPendingDraftSave());
    f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"v5"}));
    EXPECT_FALSE(m->hasPendingDraftSave());
    // With the file gone, a second save left over from one of the earlier edits would show itself
    // by creating it again.
    QFile::remove(QueryDrafts::fileURL(f.profile.id));
    f.clock.advance(std::chrono::seconds(5));
    EXPECT_FALSE(QFile::exists(QueryDrafts::fileURL(f.profile.id)));
}

// Saves are written on a writer thread; the quit must not leave the newest text only in a
// queue that the process ends with.
TEST(WorkspaceQueries, TheQuitWritesTheLatestTextBeforeItReturns) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    auto query = m->newQueryTab("v0");
    // These saves give the writer a run of older texts to work through, while the last text below
    // is still held back by the deferred save. The quit has to deal with both.
    for (int i = 1; i <= 30; ++i) {
        query->editor().setText(QString("typed %1").arg(i));
        m->saveQueryDrafts();
    }
    query->editor().setText("the last words");
    query->onDraftChange(); // still waiting for its second
    m->prepareForTermination();
    // Reads the file itself, right after the call returns and without waiting, so text that is
    // still in memory or in a queue can't pass the test.
    QFile drafts(QueryDrafts::fileURL(f.profile.id));
    ASSERT_TRUE(drafts.open(QIODevice::ReadOnly));
    const QByteArray bytes = drafts.readAll();
    EXPECT_TRUE(bytes.contains("\"the last words\"")) << bytes.toStdString();
    // None of the thirty older texts may remain, which also rules out an earlier save landing
    // after the final one.
    EXPECT_FALSE(bytes.contains("typed"));
    QFile tabs(f.openTabs.fileURL(f.profile.id));
    ASSERT_TRUE(tabs.open(QIODevice::ReadOnly));
    EXPECT_TRUE(tabs.readAll().contains("the last words"));
}

// Both windows write to the same stored list. A save keeps the drafts it doesn't own, in front,
// and puts its own after them: "one", then "one", "two", and when the first window saves again
// "two", "one", "one more". Writing just its own drafts would wipe out the other window's.
TEST(WorkspaceQueries, TwoWindowsOfOneConnectionKeepEachOthersDrafts) {
    WorkspaceFixture f;
    auto session = f.idleSession();
    auto one = f.make(session);
    auto two = f.make(session);
    one->newQueryTab("one");
    two->newQueryTab("two");
    auto kept = one->newQueryTab("one more");
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"two", "one", "one more"}));

    one->closeTab(one->tabs()[0]); // saves at once: only that draft goes
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"two", "one more"}));
    // Nothing was edited, but the second window's own draft still moves behind the one it doesn't
    // own.
    two->saveQueryDrafts();
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"one more", "two"}));
    EXPECT_EQ(one->ownedDraftIDs(), (QSet<QUuid>{kept->id()}));
}

TEST(WorkspaceQueries, AnUnsavedConnectionWritesNoDrafts) {
    WorkspaceFixture f;
    // The profile is registered as ephemeral before the window is made, so the rule already holds
    // for the first tab, whose draft would otherwise be stored at once.
    f.app().addEphemeralProfile(f.profile);
    auto m = f.make(f.idleSession());
    m->newQueryTab("SELECT 1");
    m->windowDidClose(false);
    EXPECT_FALSE(QFile::exists(QueryDrafts::fileURL(f.profile.id)));
}

// makeQueryModel builds a model without touching the tabs; insertQueryTab then places it, selects
// it and stores its draft. Keeping the steps apart lets a caller set the model up first, as the
// saved query test does with its source.
TEST(WorkspaceQueries, InsertQueryTabPlacesTheModelAfterTheSelection) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    for (const char* name : {"A", "B", "C"}) {
        m->newQueryTab()->setTitle(name);
    }
    m->selectTab(m->tabs()[1]);
    auto model = m->makeQueryModel(QUuid::createUuid(), "new", "SELECT 2");
    EXPECT_EQ(m->tabs().size(), 3); // made, not placed
    m->insertQueryTab(model);
    EXPECT_EQ(titles(*m), (QStringList{"A", "B", "new", "C"}));
    EXPECT_EQ(m->selectedTab()->query(), model);
    EXPECT_TRUE(draftTexts(f.profile.id).contains("SELECT 2"));
}

TEST(WorkspaceQueries, FilesOpenOnceAsTheirBytesAndAnUnreadableOneSaysWhy) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    const QString utf8 = writeFile(f.dir, "report.sql", "SELECT 'é'");
    // The single byte 0xE9 is é in Latin-1 but not valid UTF-8 here. It becomes the lone surrogate
    // 0xDC00 + 0xE9 = 0xDCE9, a value that valid UTF-8 never decodes to, so it can be turned back
    // into the same byte.
    const QString latin1 = writeFile(f.dir, "old.sql", QByteArray("SELECT '\xe9'"));
    m->openFile(utf8);
    m->openFile(latin1);
    m->openFile(utf8);
    // No events have been processed since the calls, so a tab here could come only from a read
    // made inside openFile.
    EXPECT_TRUE(m->tabs().isEmpty()) << "the files are read away from the main thread";
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
    ASSERT_EQ(titles(*m), (QStringList{"report.sql", "old.sql"}));
    // The third call repeats the first path, so it selects the existing tab instead of adding one,
    // although old.sql was asked for in between.
    EXPECT_EQ(m->selectedTabID(), m->tabs()[0]->id());
    auto report = m->tabs()[0]->query();
    EXPECT_EQ(report->editor().text(), "SELECT 'é'");
    // A byte that isn't UTF-8 is kept as itself (WireText), the rest still read as UTF-8.
    EXPECT_EQ(m->tabs()[1]->query()->editor().text(),
              QStringLiteral("SELECT '") + QChar(0xDCE9) + QStringLiteral("'"));
    EXPECT_EQ(report->source(), QuerySource::file(QUrl::fromLocalFile(utf8)));
    EXPECT_EQ(report->savedText(), "SELECT 'é'");
    EXPECT_FALSE(report->hasUnsavedChanges());
    // Three calls leave two entries: the repeated path isn't recorded again.
    EXPECT_EQ(f.recentDocuments, (QStringList{utf8, latin1}));

    m->openFile(f.dir.filePath("missing.sql"));
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
    ASSERT_TRUE(m->schemaError());
    EXPECT_TRUE(m->schemaError()->startsWith("Couldn’t open “missing.sql”: "));
    // The message must go on after the prefix with a reason. Its wording isn't compared, just that
    // there is some.
    EXPECT_GT(m->schemaError()->size(), QString("Couldn’t open “missing.sql”: ").size());
    EXPECT_EQ(m->tabs().size(), 2);

    // A file of "\r\n" lines keeps them, as its saved text too, so the tab starts unchanged.
    const QString windows = writeFile(f.dir, "windows.sql", "SELECT 1;\r\nSELECT 2;\r\n");
    m->openFile(windows);
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
    auto crlf = m->selectedTab()->query();
    EXPECT_EQ(crlf->editor().text(), "SELECT 1;\r\nSELECT 2;\r\n");
    EXPECT_EQ(crlf->savedText(), crlf->editor().text());

    // A window closed while its file is read is left alone by the read.
    auto closing = f.make(f.idleSession());
    closing->openFile(utf8);
    // The window goes away while its read may still be running. Waiting for the pool ends the
    // read, and processEvents then delivers what it posted to the main thread, so a callback that
    // still used the window would run inside this test.
    closing.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

TEST(WorkspaceQueries, AFileRunsSavesAndKeepsItsDraftAsItsBytes) {
    // A file that wasn't valid UTF-8 was read again, whole, as Latin-1 (one 0xFF byte made a
    // tab with no text), and every file had its line ends, no-break spaces and separators
    // rewritten before it became the tab's text: the text is the file's, byte for byte.
    QByteArray oneByte = "-- a small script with one byte that isn't UTF-8: \xFF\n";
    // Valid lines surround the one bad byte, up to at least 180 bytes, so the test shows that the
    // rest of the script is still read as UTF-8.
    while (oneByte.size() < 180) {
        oneByte += "select 1;\n";
    }
    // Mixes "\r\n", a lone "\r", "\n\r", no-break spaces, the U+2028 and U+2029 separators, a
    // U+FEFF inside the text and control characters. The literal has to be split before "fin": a
    // hex escape takes in every hex digit that follows, so "\xA8f" would be read as one character.
    const QByteArray characters = "insert into t values (E'a\r\nb'), (E'c\rd'), (E'e\n\rf'),\n"
                                  "  ('Prix\xC2\xA0: 10\xC2\xA0\xE2\x82\xAC \xE2\x80\xA8"
                                  "fin\xE2\x80\xA9"
                                  "x\xEF\xBB\xBFy\x01\x1F');\r\n";
    // The script names its own encoding, so 0xE9 is expected as é and 0xFF as ÿ, not as the
    // surrogates 0xDCE9 and 0xDCFF that undeclared invalid bytes become.
    const QByteArray latin1 = "SET client_encoding = 'LATIN1';\n"
                              "insert into t values ('caf\xE9 \xFF \xA3');\n";
    struct Row {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    const Row rows[] = {
        {"one invalid byte", oneByte,
         QString::fromUtf8(oneByte.first(oneByte.indexOf('\xFF'))) + QChar(0xDCFF) +
             QString::fromUtf8(oneByte.sliced(oneByte.indexOf('\xFF') + 1))},
        {"line ends and characters", characters, QString::fromUtf8(characters)},
        {"a text that declares LATIN1", latin1, QString::fromLatin1(latin1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        m->openFile(writeFile(f.dir, "script.sql", row.bytes));
        ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
        ASSERT_TRUE(m->selectedTab());
        auto tab = m->selectedTab()->query();
        EXPECT_EQ(tab->editor().text(), row.text);
        EXPECT_EQ(tab->savedText(), row.text);
        EXPECT_FALSE(tab->hasUnsavedChanges());
        // Saving to a new path makes sure the compared bytes were produced from the tab's text and
        // aren't the original file's, left untouched.
        const QString copy = f.dir.filePath("copy.sql");
        QFuture<bool> saved = tab->writeToFile(copy);
        ASSERT_TRUE(waitUntil([&] { return saved.isFinished(); }));
        ASSERT_TRUE(saved.result());
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Hex keeps control characters and invalid bytes readable when the comparison fails.
        EXPECT_EQ(file.readAll().toHex(), row.bytes.toHex()) << "saved as the file's bytes";
        // An unchanged file tab's draft names its file; an edited one keeps its text.
        const QString edited = row.text + QStringLiteral("\n-- edited");
        // The edited text contains the whole original, so lone surrogates, separators and line
        // ends have to survive the draft store as well as the file.
        tab->editor().setText(edited);
        tab->onDraftChange();
        f.clock.advance(std::chrono::seconds(1));
        EXPECT_TRUE(draftTexts(f.profile.id).contains(edited)) << "the draft keeps it";
    }
}

TEST(WorkspaceQueries, SavedQueriesOpenOnceAndFollowRenamesAndDeletions) {
    WorkspaceFixture f;
    const auto report = savedQuery("Report", "SELECT 1");
    const auto other = savedQuery("Other", "SELECT 2");
    SavedQueries::save({report, other}, f.profile.id);
    auto m = f.make(f.idleSession());
    m->openSavedQuery(report.id);
    m->openSavedQuery(report.id);
    m->openSavedQuery(QUuid::createUuid()); // gone: nothing
    ASSERT_EQ(titles(*m), (QStringList{"Report"}));
    auto bound = m->tabs()[0]->query();
    EXPECT_EQ(bound->source(), QuerySource::saved(report.id));
    EXPECT_EQ(bound->savedText(), "SELECT 1");
    // openSavedQuery won't open a second tab for the same query, so one is bound by hand. Renames
    // and the deletion must then reach both tabs, not just the first match.
    auto second = m->makeQueryModel(QUuid::createUuid(), "Report", "SELECT 1");
    second->setSource(QuerySource::saved(report.id));
    m->insertQueryTab(second);
    // This tab has another kind of source; its title must stay the same through the renames and
    // the deletion.
    m->openFile(writeFile(f.dir, "file.sql", "SELECT 3"));
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));

    struct Row {
        const char* name;
        QString typed;
        QString shown;
    };
    // The rows run in order on one window and build on each other: the blank name keeps the
    // "Monthly" of the row before. "other" clashes with the stored "Other" because case is
    // ignored, so it becomes "other 2".
    const Row rows[] = {
        {"trimmed", "  Monthly\n", "Monthly"},
        {"blank changes nothing", "   ", "Monthly"},
        {"another query's name in other case", "other", "other 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m->renameSavedQuery(report.id, row.typed);
        EXPECT_EQ(titles(*m), (QStringList{row.shown, row.shown, "file.sql"}));
        // The stored name has to match the tab titles, including the number added to avoid the
        // clash.
        for (const auto& q : SavedQueries::queries(f.profile.id)) {
            if (q.id == report.id) {
                EXPECT_EQ(q.name, row.shown);
            }
        }
    }

    // Edited before the deletion, so the checks below can tell the tab's own text from the saved
    // "SELECT 1".
    bound->editor().setText("SELECT 1 -- edited");
    m->deleteSavedQuery(report.id);
    EXPECT_EQ(SavedQueries::queries(f.profile.id).size(), 1);
    // Deleting the saved query leaves its tabs open as plain drafts: source and saved text go,
    // while title and typed text stay. The text is in the draft store at once, without waiting for
    // the clock.
    EXPECT_FALSE(bound->source());
    EXPECT_FALSE(bound->savedText());
    EXPECT_EQ(bound->editor().text(), "SELECT 1 -- edited");
    EXPECT_EQ(titles(*m), (QStringList{"other 2", "other 2", "file.sql"}));
    EXPECT_TRUE(draftTexts(f.profile.id).contains("SELECT 1 -- edited"));
}

TEST(WorkspaceQueries, ClosingAQueryAsksOnlyWhenItsSourceWouldLoseText) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    auto draft = m->newQueryTab("SELECT 1");
    draft->editor().setText("SELECT 2");
    m->openFile(writeFile(f.dir, "file.sql", "SELECT 3"));
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
    auto file = m->tabs()[1]->query();
    file->editor().setText("SELECT 4");

    // The file tab should go, but its text differs from the file. It stays open, is selected so
    // that the question concerns the visible tab, and holds the rest of the close in
    // pendingCloseSave.
    m->closeOtherTabs(m->tabs()[0]);
    ASSERT_EQ(titles(*m), (QStringList{"Query 1", "file.sql"}));
    ASSERT_TRUE(file->pendingCloseSave());
    EXPECT_EQ(m->selectedTab()->query(), file);

    // The discard answer runs the action, which closes the tab.
    auto action = file->pendingCloseSave();
    // Run through a local copy, since the action closes the tab whose model holds the original.
    action();
    EXPECT_EQ(titles(*m), (QStringList{"Query 1"}));
    m->closeTab(m->tabs()[0]); // no source: its text lives on as a draft, nothing asked
    EXPECT_TRUE(m->tabs().isEmpty());
    ASSERT_EQ(m->recentlyClosed().size(), 2);
    // The newest closed tab is last: the file went first, then the draft. Reopening therefore
    // starts with the draft.
    EXPECT_EQ(m->recentlyClosed()[1].sql, "SELECT 2");
    // Both drafts have left the store by now; the text needed for reopening is held by
    // recentlyClosed.
    EXPECT_TRUE(draftTexts(f.profile.id).isEmpty());

    // Reopening keeps the query id, text and source, under a free title.
    m->newQueryTab()->setTitle("file.sql");
    m->reopenClosedTab();
    EXPECT_EQ(titles(*m), (QStringList{"file.sql", "Query 1"}));
    EXPECT_EQ(m->tabs()[1]->query()->id(), draft->id());
    m->reopenClosedTab();
    EXPECT_EQ(titles(*m), (QStringList{"file.sql", "Query 1", "file.sql (2)"}));
    EXPECT_EQ(m->tabs()[2]->query()->source(), file->source());
    // The saved text returns as the file's "SELECT 3" and not the edited "SELECT 4", so the
    // reopened tab still counts as changed.
    EXPECT_EQ(m->tabs()[2]->query()->savedText(), "SELECT 3");
}

TEST(WorkspaceQueries, DuplicatesAndTransfersGetFreeTitles) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->openFile(writeFile(f.dir, "x.sql", "SELECT 1"));
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
    auto original = m->tabs()[0]->query();
    original->setTitle("Query 1");
    // With "(2)" already taken, the copy of "Query 1" has to move on to "(3)".
    m->newQueryTab()->setTitle("Query 1 (2)");
    m->newQueryTab()->setTitle("Other");
    // "Other" is the selected tab here, so the copy's place shows that it follows the tab it was
    // made from, not the selection.
    m->duplicateTab(m->tabs()[0]);
    ASSERT_EQ(titles(*m), (QStringList{"Query 1", "Query 1 (3)", "Query 1 (2)", "Other"}));
    auto copy = m->tabs()[1]->query();
    EXPECT_NE(copy->id(), original->id());
    EXPECT_EQ(copy->editor().text(), "SELECT 1");
    // The copy takes the text but not the link to the file, so it is an independent draft with
    // nothing to compare itself to.
    EXPECT_FALSE(copy->source());
    EXPECT_FALSE(copy->savedText());
    EXPECT_EQ(m->selectedTab()->query(), copy);

    // queryID is left unset, so the receiving window has to supply an id; the draft it stores
    // needs one. The title "Other" is in use and becomes "Other (2)".
    TabTransfer incoming;
    incoming.kind = TabTransfer::Kind::query;
    incoming.tabID = QUuid::createUuid();
    incoming.sourceWindowID = QUuid::createUuid();
    incoming.sourceProfileID = f.profile.id;
    incoming.title = "Other";
    incoming.sql = "SELECT 9";
    EXPECT_TRUE(m->acceptTransfer(incoming, 0, false));
    EXPECT_EQ(titles(*m).first(), "Other (2)");
    EXPECT_EQ(m->tabs()[0]->query()->editor().text(), "SELECT 9");
    EXPECT_NE(m->tabs()[0]->query()->id(), QUuid());
    EXPECT_TRUE(draftTexts(f.profile.id).contains("SELECT 9"));
}

TEST(WorkspaceQueries, DetachingCarriesTheDraftToTheReceivingWindow) {
    WorkspaceFixture f;
    auto session = f.idleSession();
    auto from = f.make(session);
    auto to = f.make(session);
    auto moving = from->newQueryTab("SELECT 'moving'");
    from->newQueryTab("SELECT 'staying'");
    const TabTransfer snapshot = from->makeTransfer(*from->tabs()[0]);
    EXPECT_EQ(snapshot.queryID, moving->id());
    EXPECT_EQ(snapshot.sql, "SELECT 'moving'");
    // The receiver accepts before the sender lets go. Both calls pass true to carry the draft:
    // ownership moves to the receiver, so the sender's next save treats the draft as another
    // window's and keeps it.
    EXPECT_TRUE(to->acceptTransfer(snapshot, 0, true));
    from->detachTab(from->tabs()[0]->id(), true);
    EXPECT_FALSE(from->ownedDraftIDs().contains(moving->id()));
    EXPECT_TRUE(to->ownedDraftIDs().contains(moving->id()));
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"SELECT 'moving'", "SELECT 'staying'"}));

    // Without carry the draft stays owned and goes with the next save.
    from->detachTab(from->tabs()[0]->id(), false);
    EXPECT_EQ(draftTexts(f.profile.id), (QStringList{"SELECT 'moving'"}));
    EXPECT_TRUE(from->tabs().isEmpty());
    // The last tab has gone, so the selection must be empty and not the id of a closed tab.
    EXPECT_FALSE(from->selectedTabID());
}

// The second argument of openQuery says whether the SQL came from the assistant. If true, the tab
// opens with the text and a pending confirmation, and nothing runs, even for a plain SELECT; if
// false, there is no confirmation.
TEST(WorkspaceQueries, AssistantSQLWaitsForTheUsersWordOnEveryConnection) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->openTable(relation(1, "public", "a"), true);
    auto table = f.made[0];
    ASSERT_TRUE(table->openQuery);

    table->openQuery("DELETE FROM a", true);
    auto destructive = m->selectedTab()->query();
    ASSERT_TRUE(destructive);
    EXPECT_EQ(destructive->editor().text(), "DELETE FROM a");
    ASSERT_TRUE(destructive->pendingConfirmation());
    EXPECT_FALSE(destructive->pendingConfirmation()->reasons.isEmpty());
    // A destructive statement must lead with what it would do; the general note about the
    // assistant may not take the first place.
    EXPECT_NE(destructive->pendingConfirmation()->reasons.first(),
              "This SQL was written by the assistant.");
    EXPECT_TRUE(destructive->runs().isEmpty());

    table->openQuery("SELECT 1", true);
    auto plain = m->selectedTab()->query();
    ASSERT_TRUE(plain->pendingConfirmation());
    // A harmless SELECT gives no reason of its own, so the note about the assistant is the whole
    // list.
    EXPECT_EQ(plain->pendingConfirmation()->reasons,
              (QStringList{"This SQL was written by the assistant."}));
    EXPECT_TRUE(plain->runs().isEmpty());

    table->openQuery("SELECT 2", false);
    EXPECT_FALSE(m->selectedTab()->query()->pendingConfirmation());
    EXPECT_EQ(titles(*m), (QStringList{"a", "Query 1", "Query 2", "Query 3"}));
}

TEST(WorkspaceQueries, SQLForAConnectionOpensInItsWindow) {
    WorkspaceFixture f;
    f.app();
    QList<WorkspaceWindowValue> opened;
    // Records the request instead of opening a window, so the test can read the new window's id
    // and look up what waits for it.
    f.app().openWindowAction = [&](const WorkspaceWindowValue& v) { opened.append(v); };
    auto here = f.make(f.idleSession());
    here->openQueryForConnection(f.profile.id, "Migration to shop", "ALTER TABLE a ADD b int");
    EXPECT_EQ(titles(*here), (QStringList{"Migration to shop"}));
    EXPECT_TRUE(opened.isEmpty());

    // No window of the other connection: a new one waits with the tab.
    const QUuid otherProfile = QUuid::createUuid();
    here->openQueryForConnection(otherProfile, "Migration to other", "SELECT 1");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].profileID, otherProfile);
    // The transfer is filed under the id of the window just requested, which is how that window
    // can find its tab once it exists.
    ASSERT_TRUE(f.app().pendingTransfers().contains(opened[0].windowID));
    EXPECT_EQ(f.app().pendingTransfers().value(opened[0].windowID).sql, "SELECT 1");
    EXPECT_EQ(here->tabs().size(), 1);
}

TEST(WorkspaceQueries, TheQueryHooksReachTheWindowOnlyWhileItLives) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    auto q = m->newQueryTab("SELECT 1");
    // Set after the query tab was made, so the hook must read the schema when it is called and not
    // keep the one from creation.
    m->setSelectedSchema("sales");
    EXPECT_EQ(q->currentSchema(), "sales");
    m->setInspectorShown(false);
    q->showInspector();
    EXPECT_TRUE(m->inspectorShown());

    RowLink link;
    link.relation = relation(5, "sales", "orders");
    link.filters = {ColumnFilter::make("id", FilterOperator::equals, "3")};
    q->openRows(link);
    ASSERT_EQ(titles(*m), (QStringList{"Query 1", "orders"}));
    // Rows opened from a link get a lasting tab, not a preview that the next table could replace.
    EXPECT_FALSE(m->tabs()[1]->isPreview());
    EXPECT_EQ(f.made[0]->initialFilters, link.filters);

    // The test still holds the query model after its window is gone. The hooks must notice this:
    // currentSchema gives nothing, the others do nothing, and the count of made table models stays
    // at 1.
    m.reset();
    EXPECT_FALSE(q->currentSchema());
    q->showInspector();
    q->openRows(link);
    q->onDraftChange();
    EXPECT_EQ(f.made.size(), 1);
}
