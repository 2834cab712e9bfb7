// The draft rows kept between saves: whatever was kept, each call gives what ChangeDraft's
// own constructor gives for the same change set and page, as edits, deletions, a reloaded
// page and a restored baseline come and go.

#include "Velto/table/DraftRows.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// A page of rows (id, name) as one chunk, and the original values read from it.
struct Page {
    PGResultRef chunk;
    QHash<int64_t, LoadedValues> baselines;

    explicit Page(const QString& prefix) {
        QList<QList<PGCellText>> rows;
        for (int i = 0; i < 6; ++i) {
            rows.append({QString::number(i + 1), prefix + QString::number(i + 1)});
        }
        chunk = PGResult::fromRows(
            {PGColumn{QStringLiteral("id"), 23}, PGColumn{QStringLiteral("name"), 25}}, rows);
    }
    LoadedValues original(int64_t row) const {
        LoadedValues values;
        if (row >= 0 && row < chunk->rowCount()) {
            values.insert(QStringLiteral("id"), chunk->value(row, 0));
            values.insert(QStringLiteral("name"), chunk->value(row, 1));
        }
        for (auto it = baselines.value(row).cbegin(); it != baselines.value(row).cend(); ++it) {
            values.insert(it.key(), it.value());
        }
        return values;
    }
    DraftRows::Source source(int64_t row) const {
        DraftRows::Source made;
        if (row >= 0 && row < chunk->rowCount()) {
            made.chunk = chunk;
            made.index = row;
        }
        if (baselines.contains(row)) {
            made.baseline = baselines.value(row);
        }
        return made;
    }
};

void edit(ChangeSet& changes, int64_t row, const QString& text) {
    changes.updates[row].insert(QStringLiteral("name"), EditValue::fromText(text));
}

} // namespace

TEST(DraftRows, GiveWhatTheDraftOfTheWholeChangeSetGives) {
    DraftRows kept;
    auto page = std::make_shared<Page>(QStringLiteral("n"));
    ChangeSet changes;
    const auto check = [&](const char* step, bool whole) {
        SCOPED_TRACE(step);
        const auto original = [&](int64_t row) { return page->original(row); };
        const QList<ChangeDraft::Row> rows = kept.rows(
            changes, {QStringLiteral("id")}, whole, [&](int64_t row) { return page->source(row); },
            original);
        EXPECT_EQ(rows, ChangeDraft(changes, {QStringLiteral("id")}, whole, original).rows);
    };
    edit(changes, 2, "a");
    check("one edit", false);
    edit(changes, 0, "b");
    check("an earlier row", false);
    edit(changes, 2, "c");
    check("the same row again", false);
    changes.deletions.insert(4);
    changes.deletions.insert(0);
    check("deletions, one of an edited row", false);
    check("row addresses keep whole rows", true);
    page = std::make_shared<Page>(QStringLiteral("reloaded "));
    check("a reloaded page", true);
    page->baselines.insert(2, {{QStringLiteral("name"), QStringLiteral("drafted")}});
    check("a restored baseline", true);
    edit(changes, 9, "off the page"); // no key: left out, as the constructor does
    check("a row without its key", true);
    changes.updates.remove(0);
    changes.deletions.clear();
    check("edits undone", true);
}
