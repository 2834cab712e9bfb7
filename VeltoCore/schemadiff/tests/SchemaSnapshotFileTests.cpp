/*
 * Tests how a schema snapshot is written to a JSON file and read back. richSnapshot supplies one
 * filled-in value that most tests encode, edit as JSON or text, and decode again, comparing whole
 * snapshots or the exact error message. The rest covers member order, files on disk that can't or
 * mustn't be read, and the limits on size and memory. A new member of the snapshot should be set
 * in richSnapshot too, or a loss on the way through the file goes unnoticed.
 */
#include "VeltoCore/schemadiff/SchemaSnapshot.h"
#include "testsupport/TrapFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <future>
#include <sys/stat.h>

using namespace velto;
using Snap = SchemaSnapshot;

namespace {

// One of everything the file can hold, with every optional present somewhere and absent
// somewhere else.
Snap richSnapshot() {
    QMap<QString, std::optional<QString>> schemas;
    // One schema has no comment and one has a comment with curly quotes, so both forms of the
    // optional value go through the file.
    schemas.insert(u"public"_qs, std::nullopt);
    schemas.insert(u"Sales2"_qs, u"Orders ‘and’ invoices"_qs);
    // The time is a whole number of seconds because the file keeps no fraction; with one, the
    // snapshot read back wouldn't be equal.
    Snap s(150004, u"shop"_qs, QDateTime::fromSecsSinceEpoch(1772355900, Qt::UTC), schemas);
    s.extensions = {{u"citext"_qs, u"1.6"_qs, u"public"_qs}};

    Snap::UserType mood;
    mood.schema = u"public"_qs;
    mood.name = u"mood"_qs;
    mood.labels = {u"sad"_qs, u"ok"_qs, u"happy"_qs};
    Snap::UserType positive;
    positive.schema = u"public"_qs;
    positive.name = u"positive"_qs;
    positive.kind = Snap::UserType::Kind::domain;
    positive.baseType = u"integer"_qs;
    positive.notNull = true;
    positive.defaultExpression = u"1"_qs;
    positive.checks = {{u"positive_check"_qs, u"CHECK (VALUE > 0)"_qs}};
    positive.comment = u"above zero"_qs;
    Snap::UserType pair;
    pair.schema = u"public"_qs;
    pair.name = u"pair"_qs;
    pair.kind = Snap::UserType::Kind::composite;
    pair.attributes = {{u"a"_qs, u"integer"_qs}, {u"b"_qs, u"text"_qs}};
    s.types = {mood, positive, pair};

    // The values are matched to the members by position, so a member added in the middle of
    // Sequence shifts the ones after it. The last two are the owning column and the comment, which
    // is absent.
    Snap::Sequence seq{u"public"_qs, u"t_id_seq"_qs,    u"integer"_qs,    u"1"_qs,
                       u"1"_qs,      u"1"_qs,           u"2147483647"_qs, u"1"_qs,
                       false,        u"public.t.id"_qs, std::nullopt};
    s.sequences = {seq};

    Snap::Table t;
    t.schema = u"public"_qs;
    t.name = u"t"_qs;
    Snap::Column id;
    id.name = u"id"_qs;
    id.type = u"integer"_qs;
    id.notNull = true;
    id.defaultExpression = u"nextval('public.t_id_seq'::regclass)"_qs;
    Snap::Column code;
    code.name = u"code"_qs;
    code.type = u"bigint"_qs;
    code.identity = ColumnIdentity::byDefault;
    Snap::Column total;
    total.name = u"total"_qs;
    total.type = u"numeric"_qs;
    total.defaultExpression = u"(id * 2)"_qs;
    total.generated = ColumnGeneration::stored;
    total.collation = u"public.\"C\""_qs;
    // Covers what JSON must escape (quote, backslash, line feed, tab, a control character) and
    // UTF-8 of two, three and four bytes; the last character is a surrogate pair in QString. The
    // space after \x01 ends the hex escape, which would take in a following hex digit.
    total.comment = u"doubled \"twice\" \\ over\n\ttabbed \x01 ünïcode ✓ 𝄞"_qs;
    t.columns = {id, code, total};
    t.constraints = {{u"t_pkey"_qs, ConstraintKind::primaryKey, u"PRIMARY KEY (id)"_qs}};
    t.indexes = {{u"t_code"_qs, u"CREATE INDEX t_code ON public.t USING btree (code)"_qs}};
    t.triggers = {{u"t_touch"_qs, u"CREATE TRIGGER t_touch ..."_qs, false}};
    Snap::Policy p;
    p.name = u"mine"_qs;
    p.command = u"SELECT"_qs;
    p.roles = {u"PUBLIC"_qs};
    // The member has a trailing underscore because using is a C++ keyword; in the file it is plain
    // using.
    p.using_ = u"(id > 0)"_qs;
    t.policies = {p};
    t.rowSecurity = true;
    t.options = {u"fillfactor=70"_qs};
    Snap::Table v;
    v.schema = u"Sales2"_qs;
    v.name = u"v"_qs;
    v.kind = Snap::Table::Kind::materializedView;
    v.viewDefinition = u" SELECT t.id\n   FROM public.t;"_qs;
    v.dependsOn = {u"public.t"_qs};
    // Set so that a true value of the flag passes through the file as well; the first table keeps
    // the default.
    v.locked = true;
    s.tables = {t, v};

    Snap::Function f;
    f.schema = u"public"_qs;
    f.name = u"touch"_qs;
    f.isProcedure = true;
    f.definition = u"CREATE OR REPLACE PROCEDURE public.touch()\n ..."_qs;
    s.functions = {f};
    return s;
}

// This json type sorts its members by key, so it suits checks of values but not of the order in
// the file.
nlohmann::json jsonOf(const Snap& s) {
    const QByteArray bytes = s.encodeFile();
    return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
}

// QByteArray copies the bytes here, so the result outlives the local string.
QByteArray bytesOf(const nlohmann::json& json) {
    const std::string text = json.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// One message covers every kind of unreadable content. It quotes the file name, so the tests that
// compare with it pass x.json.
const QString kUnreadable = u"“x.json” isn’t a schema snapshot saved by Velto."_qs;

} // namespace

TEST(SchemaSnapshotFile, WritesAndReadsBackEqual) {
    const Snap s = richSnapshot();
    EXPECT_EQ(Snap::decodeFile(s.encodeFile(), u"x.json"_qs), s);
}

TEST(SchemaSnapshotFile, FractionOfASecondIsDropped) {
    Snap s = richSnapshot();
    // Adds 0.999 seconds: rounding would give the next second, 1772355901, while cutting gives
    // 1772355900 again.
    s.takenAt = s.takenAt.addMSecs(999);
    const Snap back = Snap::decodeFile(s.encodeFile(), u"x.json"_qs);
    EXPECT_NE(back, s);
    EXPECT_EQ(back.takenAt, QDateTime::fromSecsSinceEpoch(1772355900, Qt::UTC));
    // With the time replaced, the copies must be equal, so nothing but the fraction was lost.
    Snap cut = s;
    cut.takenAt = back.takenAt;
    EXPECT_EQ(back, cut);
    EXPECT_EQ(jsonOf(s)["takenAt"], "2026-03-01T09:05:00Z");
}

TEST(SchemaSnapshotFile, MembersAsWritten) {
    const nlohmann::json json = jsonOf(richSnapshot());
    // A plain column has only its three non-optional members; absent optionals are left out.
    const auto& idColumn = json["tables"][0]["columns"][1];
    // Element 1 is the code column, whose identity byDefault is written as the letter d. Its unset
    // default, generation, collation and comment have no member at all, not even a null one.
    // Comparing the whole object also catches members that shouldn't be there.
    EXPECT_EQ(idColumn, nlohmann::json::parse(R"({"name":"code","type":"bigint","notNull":false,
                                                  "identity":"d"})"));
    EXPECT_EQ(json["tables"][0]["columns"][2]["generated"], "s");
    EXPECT_EQ(json["tables"][0]["policies"][0]["using"], "(id > 0)");
    EXPECT_FALSE(json["tables"][0]["policies"][0].contains("withCheck"));
    // Table and type kinds are written as words, but constraint kinds, identity and generation as
    // single letters.
    EXPECT_EQ(json["tables"][1]["kind"], "materializedView");
    EXPECT_EQ(json["tables"][0]["constraints"][0]["kind"], "p");
    EXPECT_EQ(json["types"][1]["kind"], "domain");
    EXPECT_EQ(json["serverVersion"], 150004);
    // A schema without a comment is null in the file and absent when read back.
    ASSERT_TRUE(json["schemas"].contains("public"));
    // The check above must end the test if the member is absent, because operator[] of a const
    // json has undefined behaviour for a missing key.
    EXPECT_TRUE(json["schemas"]["public"].is_null());
}

TEST(SchemaSnapshotFile, MembersSortedCaseInsensitivelyWithNumbersByValue) {
    EXPECT_TRUE(Snap::fileKeyLess(u"a"_qs, u"B"_qs));
    EXPECT_TRUE(Snap::fileKeyLess(u"B"_qs, u"c"_qs));
    // Digits are compared as numbers: character by character, t10 would come before t9 because 1
    // is less than 9.
    EXPECT_TRUE(Snap::fileKeyLess(u"t9"_qs, u"t10"_qs));
    EXPECT_FALSE(Snap::fileKeyLess(u"t10"_qs, u"t9"_qs));
    EXPECT_TRUE(Snap::fileKeyLess(u"t"_qs, u"t1"_qs));

    QMap<QString, std::optional<QString>> schemas;
    // QMap holds these by character code, as S2, Zed, a, s1, s10. The file needs a, s1, S2, s10,
    // Zed, so the encoder can't simply walk the map.
    for (const char* name : {"s10", "S2", "a", "s1", "Zed"}) {
        schemas.insert(QString::fromLatin1(name), std::nullopt);
    }
    Snap s(1, u"d"_qs, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), schemas);
    const QString text = QString::fromUtf8(s.encodeFile());
    QStringList order;
    // A key is found only at the start of a line, so members sharing a line would be missing from
    // the list. The delimiter re is needed because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string.
    const QRegularExpression key(QStringLiteral(R"re(\n\s*"([^"]+)":)re"));
    for (auto it = key.globalMatch(text); it.hasNext();) {
        order << it.next().captured(1);
    }
    // The keys are collected as they stand in the text, so the five schema names follow schemas
    // directly, between the members of the top level.
    EXPECT_EQ(order,
              (QStringList{u"database"_qs, u"extensions"_qs, u"functions"_qs, u"schemas"_qs,
                           u"a"_qs, u"s1"_qs, u"S2"_qs, u"s10"_qs, u"Zed"_qs, u"sequences"_qs,
                           u"serverVersion"_qs, u"tables"_qs, u"takenAt"_qs, u"types"_qs}));
    // One member or element per line.
    EXPECT_TRUE(text.contains(u"\n  \"database\": \"d\",\n"_qs));
}

// Every object of the file, its members in the file's order.
void expectSortedMembers(const nlohmann::ordered_json& json, const std::string& path) {
    // Needs ordered_json, which keeps the order of the parsed text; plain json sorts its members
    // and would hide the order under test. Each object is checked by itself, and the path, such as
    // $.tables[0].columns, tells which one failed.
    if (json.is_object()) {
        QString previous;
        // The first member has nothing before it; without this flag it would be compared with an
        // empty key.
        bool first = true;
        for (auto it = json.begin(); it != json.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            EXPECT_TRUE(first || Snap::fileKeyLess(previous, key))
                << path << ": " << previous.toStdString() << " before " << it.key();
            previous = key;
            first = false;
            expectSortedMembers(it.value(), path + "." + it.key());
        }
    } else if (json.is_array()) {
        for (size_t i = 0; i < json.size(); ++i) {
            expectSortedMembers(json[i], path + "[" + std::to_string(i) + "]");
        }
    }
}

TEST(SchemaSnapshotFile, EveryObjectsMembersAreInOrder) {
    // Works on its own copy. The reference t below points into s.tables, so that list must not
    // grow while t is in use.
    Snap s = richSnapshot();
    // Every optional present, so every member name is written.
    Snap::Table& t = s.tables[0];
    t.comment = u"c"_qs;
    t.partitionKey = u"RANGE (a)"_qs;
    t.partitionOf = u"public.p"_qs;
    t.partitionBound = u"DEFAULT"_qs;
    t.viewDefinition = u"SELECT 1"_qs;
    t.policies[0].withCheck = u"true"_qs;
    // This column is already a generated one. PostgreSQL doesn't allow both on one column, but the
    // file format holds them side by side, and here just the member names matter.
    t.columns[2].identity = ColumnIdentity::always;
    s.types[0].baseType = u"integer"_qs;
    s.types[0].defaultExpression = u"1"_qs;
    s.types[0].comment = u"c"_qs;
    s.sequences[0].comment = u"c"_qs;
    s.functions[0].result = u"integer"_qs;
    s.functions[0].comment = u"c"_qs;
    const QByteArray bytes = s.encodeFile();
    expectSortedMembers(nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd()), "$");
    EXPECT_EQ(Snap::decodeFile(bytes, u"x.json"_qs), s);
}

TEST(SchemaSnapshotFile, ExtraMembersAndNullOptionalsAreAccepted) {
    nlohmann::json json = jsonOf(richSnapshot());
    // Unknown members are ignored at the top level and inside a column. A null comment reads the
    // same as a missing one, so the result equals the unedited snapshot.
    json["somethingNew"] = 1;
    json["tables"][0]["columns"][0]["note"] = "x";
    json["tables"][0]["comment"] = nullptr;
    EXPECT_EQ(Snap::decodeFile(bytesOf(json), u"x.json"_qs), richSnapshot());
}

TEST(SchemaSnapshotFile, UnreadableFiles) {
    using Edit = void (*)(nlohmann::json&);
    // Each edit breaks one thing in a fresh copy of a valid file, so a refusal can be put down to
    // that edit. Lambdas without captures convert to the plain function pointer type Edit.
    const struct {
        const char* name;
        Edit edit;
    } rows[] = {
        {"table without locked", [](nlohmann::json& j) { j["tables"][0].erase("locked"); }},
        {"table without dependsOn", [](nlohmann::json& j) { j["tables"][1].erase("dependsOn"); }},
        {"unknown table kind", [](nlohmann::json& j) { j["tables"][0]["kind"] = "foreign"; }},
        {"unknown type kind", [](nlohmann::json& j) { j["types"][0]["kind"] = "enum"; }},
        {"unknown constraint kind",
         [](nlohmann::json& j) { j["tables"][0]["constraints"][0]["kind"] = "q"; }},
        {"unknown identity",
         [](nlohmann::json& j) { j["tables"][0]["columns"][1]["identity"] = "x"; }},
        {"takenAt not a date", [](nlohmann::json& j) { j["takenAt"] = "yesterday"; }},
        {"takenAt without zone", [](nlohmann::json& j) { j["takenAt"] = "2026-03-01T09:05:00"; }},
        {"takenAt a number", [](nlohmann::json& j) { j["takenAt"] = 1772355900; }},
        {"null where required", [](nlohmann::json& j) { j["database"] = nullptr; }},
        {"missing serverVersion", [](nlohmann::json& j) { j.erase("serverVersion"); }},
        {"serverVersion a string", [](nlohmann::json& j) { j["serverVersion"] = "150004"; }},
        {"serverVersion a fraction", [](nlohmann::json& j) { j["serverVersion"] = 15.5; }},
        {"boolean as text", [](nlohmann::json& j) { j["tables"][0]["unlogged"] = "false"; }},
        {"optional of wrong type", [](nlohmann::json& j) { j["tables"][0]["comment"] = 3; }},
        {"checks not pairs of texts",
         [](nlohmann::json& j) {
             // Numbers stand where the check's name and definition should be texts.
             j["types"][1]["checks"] = {{1, 2}};
         }},
        {"schema comment a number", [](nlohmann::json& j) { j["schemas"]["public"] = 1; }},
        {"tables not an array", [](nlohmann::json& j) { j["tables"] = nlohmann::json::object(); }},
        {"top level an array", [](nlohmann::json& j) { j = nlohmann::json::array({j}); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json json = jsonOf(richSnapshot());
        row.edit(json);
        try {
            // Decoding that returns normally reaches ADD_FAILURE. An exception other than PGError
            // isn't caught here and fails the test too, so errors of the JSON library have to be
            // turned into PGError.
            Snap::decodeFile(bytesOf(json), u"x.json"_qs);
            ADD_FAILURE() << "read";
        } catch (const PGError& error) {
            EXPECT_EQ(error.kind, PGError::Kind::internal);
            EXPECT_EQ(error.message, kUnreadable);
        }
    }
    // These fail before any member is looked at: no bytes, an unfinished object, plain words, and
    // bytes that aren't valid UTF-8.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("{"), QByteArray("not json"), QByteArray("\xff\xfe{}")}) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_THROW(Snap::decodeFile(bytes, u"x.json"_qs), PGError);
    }
}

TEST(SchemaSnapshotFile, FilesOnDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"x.json"_qs);
    const Snap s = richSnapshot();
    s.writeFile(path);
    EXPECT_EQ(Snap::readFile(path), s);

    // A missing file reads as unreadable, named by its last component only.
    try {
        // The folder gone doesn't exist. The message names x.json without the folder, so it equals
        // kUnreadable.
        Snap::readFile(dir.filePath(u"gone/x.json"_qs));
        ADD_FAILURE() << "read";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, kUnreadable);
    }

    // A write that cannot happen throws with the file system's words; rewriting replaces
    // the whole file.
    EXPECT_THROW(s.writeFile(dir.filePath(u"x.json/inside.json"_qs)), PGError);
    // The failed write above used x.json as if it were a folder, which the file system refuses;
    // the file itself must be unchanged.
    EXPECT_EQ(Snap::readFile(path), s);
    Snap small(1, u"d"_qs, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), {});
    // The new content is much shorter than the old. If the old bytes weren't cut off, the rest of
    // them would follow the new object and the file wouldn't parse.
    small.writeFile(path);
    EXPECT_EQ(Snap::readFile(path), small);
}

// A FIFO chosen as a snapshot held a pool thread for good; a device, a folder and a link to
// either are refused as well, at once.
TEST(SchemaSnapshotFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(u"x.json"_qs);
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(u"link.json"_qs);
    ASSERT_TRUE(QFile::link(fifo, link));
    for (const QString& path : {fifo, link, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        // launch::async makes a real thread; with a deferred launch wait_for would never report
        // ready. A refusal comes back as its message and a successful read as the word read, which
        // the comparison below rejects.
        auto reading = std::async(std::launch::async, [path] {
            try {
                Snap::readFile(path);
                return QStringLiteral("read");
            } catch (const PGError& error) {
                return error.message;
            }
        });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting";
            QFile writer(fifo); // lets the blocked open go on, so the test can end
            writer.open(QIODevice::WriteOnly);
            // The future of std::async waits for its thread when destroyed, so the blocked read
            // has to be released before the loop moves on.
            reading.wait();
            continue;
        }
        // The message names the path as chosen: link.json for the link and not the FIFO behind it,
        // zero for the device, and the folder's own name for the folder.
        const QString name = QFileInfo(path).fileName();
        EXPECT_EQ(reading.get(), u"“"_qs + name + u"” isn’t a schema snapshot saved by Velto."_qs);
    }
}

// A 1.5 GB snapshot file was read up to the 1 GB cap (a GB of memory, seconds) and then
// called no snapshot. A file over the cap is refused by its size before a byte is read.
TEST(SchemaSnapshotFile, AFileOverTheCapIsRefusedAsTooLargeUnread) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"big.json"_qs);
    {
        // The inner block closes the file before it is read. Setting the size writes no data, so
        // the file takes next to no disk space where sparse files are supported.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(3) << 29)); // 1.5 GB, sparse
    }
    // The counter is read before and after the attempt and the difference is what counts. The
    // limit is 64 KB instead of zero, which leaves room for small reads that aren't the file's
    // content.
    const int64_t before = velto::test::bytesReadSoFar();
    try {
        Snap::readFile(path);
        ADD_FAILURE() << "read";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, u"“big.json” is too large to read: it is larger than 1 GB."_qs);
    }
    EXPECT_LT(velto::test::bytesReadSoFar() - before, 64 * 1024) << "bytes read before refusing";
}

// A 200 MB file, well under the size cap, needed more than 6 GB to decode.
TEST(SchemaSnapshotFile, AFileThatWouldCostMoreThanTheBudgetIsRefusedBeforeDecoding) {
    // The ordinary snapshot decodes without a budget being passed, so the default limit doesn't
    // get in its way.
    const QByteArray rich = richSnapshot().encodeFile();
    EXPECT_EQ(Snap::decodeFile(rich, u"x.json"_qs), richSnapshot());
    // Tables of many columns: about ten times the file's bytes are counted.
    std::string many = R"({"database": "d", "tables": [)";
    // Each table takes at most 47 bytes with its comma, so 20000 of them stay under 1 MB. The
    // columns are texts instead of objects: decoding them would end in the message for an
    // unreadable file, so the message about memory shows that the budget is checked first.
    for (int i = 0; i < 20000; ++i) {
        many += (i ? "," : "");
        many += R"({"name": "t)" + std::to_string(i) + R"(", "columns": ["a", "b", "c"]})";
    }
    many += "]}";
    const QByteArray big(many.data(), qsizetype(many.size()));
    // 8 shifted left by 20 is 8388608 bytes, which the message gives as 8 MB.
    const int64_t budget = int64_t(8) << 20;
    // The text alone fits the budget, so a refusal must come from the estimated cost of decoding
    // and not from the file's length.
    ASSERT_LT(big.size(), budget);
    try {
        Snap::decodeFile(big, u"big.json"_qs, budget);
        ADD_FAILURE() << "decoded";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message,
                  u"“big.json” is too large to read: it would take more than 8 MB of memory."_qs);
    }
    // Malformed text is still unreadable, whatever the budget.
    EXPECT_THROW(Snap::decodeFile("{\"database\": ", u"x.json"_qs), PGError);
}

TEST(SchemaSnapshotFile, SuggestedFileNameUsesTheUTCDay) {
    // 23:30 on 28 February in UTC is already 1 March in Berlin: the UTC day is named.
    const QDateTime lateUTC(QDate(2026, 2, 28), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(Snap::suggestedFileName(u"Shop (staging)"_qs, lateUTC.toOffsetFromUtc(3600)),
              u"Shop (staging) 2026-02-28.json"_qs);
}
