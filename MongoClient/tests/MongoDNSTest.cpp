// Seed lists from fixture answers. The reply message of the c-ares row was written by
// hand from RFC 1035 (header, question, answers with a compression pointer) and RFC
// 2782 (SRV record data).

#include "MongoClient/dns/MongoDNS.h"
#include "MongoClient/dns/CAresResolver.h"

#include <gtest/gtest.h>

#include <map>

using namespace velto;
using namespace std::chrono_literals;

namespace {

// Answers by (name, type); names without an entry have none.
class FixtureResolver : public MongoDNS::Resolver {
public:
    // Keyed on the exact name and type asked for, so a lookup under a differently spelled name
    // finds no answer.
    std::map<std::pair<QString, uint16_t>, MongoDNS::Answer> answers;
    MongoDNS::Answer query(const QString& name, uint16_t type, std::chrono::milliseconds) override {
        auto found = answers.find({name, type});
        return found == answers.end() ? MongoDNS::Answer{} : found->second;
    }
};

// Encodes a name as DNS does, each label behind its length byte and a zero at the end: "a.b"
// becomes 1 'a' 1 'b' 0. Empty parts are skipped, so a trailing dot changes nothing. A label must
// stay under 64 bytes, because the top two bits of the length byte mark a pointer.
QByteArray wireName(const QString& dotted) {
    QByteArray out;
    for (const QString& label : dotted.split('.', Qt::SkipEmptyParts)) {
        const QByteArray bytes = label.toUtf8();
        out.append(char(bytes.size()));
        out.append(bytes);
    }
    out.append('\0');
    return out;
}

QByteArray srv(int port, const QString& target) {
    // The length is given because the literal holds zero bytes; without it the text would end at
    // the first one and be empty.
    QByteArray record("\0\1\0\5", 4); // priority 1, weight 5
    // The port goes high byte first: 27017 is 0x6989, so 0x69 and then 0x89.
    record.append(char(port >> 8));
    record.append(char(port & 0xff));
    return record + wireName(target);
}

// One TXT record holding one character string.
QByteArray txt(const QByteArray& text) {
    return QByteArray(1, char(text.size())) + text;
}

MongoDNS::Answer answered(std::vector<QByteArray> records) {
    return {MongoDNS::Answer::Status::answered, std::move(records), 0};
}

// Gives the message of the PGError that body throws, or an empty string when it returns normally,
// so a row with an empty message expects success. Another type of exception passes through to the
// test.
QString failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const PGError& error) {
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
        return error.message;
    }
    return {};
}

const QString srvKey = "_mongodb._tcp.cluster0.example.net";

} // namespace

TEST(MongoDNS, SeedsFromSRVRecords) {
    using Seeds = std::vector<MongoDNS::Seed>;
    struct Row {
        const char* name;
        MongoDNS::Answer answer;
        Seeds seeds;
        QString message;
    };
    // Takes the closing zero off the target and puts a pointer in its place. A record on its own
    // has no message to point into, so it is expected to be unusable.
    QByteArray compressed = srv(27017, "a");
    compressed.chop(1);
    compressed.append("\xc0\x0c", 2); // a pointer label
    // The domain here is example.net: a target needs at least one label in front of it, compared
    // without case. A time-out reads like a missing record, while a failure carries its code into
    // the message. Records that came with a failure still count, but not when the query never
    // started.
    const Row rows[] = {
        {"inside the domain",
         answered({srv(27017, "shard-00.cluster0.example.net.")}),
         {{"shard-00.cluster0.example.net", 27017}},
         {}},
        {"capitals pass and are kept",
         answered({srv(27018, "Shard-01.EXAMPLE.net")}),
         {{"Shard-01.EXAMPLE.net", 27018}},
         {}},
        {"duplicates stay, order kept",
         answered({srv(2, "b.example.net"), srv(1, "a.example.net"), srv(2, "b.example.net")}),
         {{"b.example.net", 2}, {"a.example.net", 1}, {"b.example.net", 2}},
         {}},
        {"outside the domain",
         answered({srv(27017, "evil.example.org")}),
         {},
         "The SRV record for cluster0.example.net points outside its domain (evil.example.org)"},
        {"the parent itself is outside",
         answered({srv(27017, "example.net")}),
         {},
         "The SRV record for cluster0.example.net points outside its domain (example.net)"},
        {"every record unusable",
         answered({QByteArray(6, '\0'), compressed}),
         {},
         "No MongoDB hosts are listed for cluster0.example.net"},
        {"no record", {}, {}, "Couldn’t find _mongodb._tcp.cluster0.example.net in DNS"},
        {"time-out",
         {MongoDNS::Answer::Status::timedOut, {}, 0},
         {},
         "Couldn’t find _mongodb._tcp.cluster0.example.net in DNS"},
        {"service error",
         {MongoDNS::Answer::Status::failed, {}, 11},
         {},
         "Couldn’t look up _mongodb._tcp.cluster0.example.net (DNS error 11)"},
        {"error after records is ignored",
         {MongoDNS::Answer::Status::failed, {srv(1, "x.example.net")}, 11},
         {{"x.example.net", 1}},
         {}},
        {"query not started",
         {MongoDNS::Answer::Status::startFailed, {srv(1, "x.example.net")}, 15},
         {},
         "Couldn’t look up _mongodb._tcp.cluster0.example.net (DNS error 15)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixtureResolver resolver;
        resolver.answers[{srvKey, MongoDNS::typeSRV}] = row.answer;
        // Stays empty when seeds throws, which is why the error rows list no seeds.
        Seeds got;
        const QString message =
            failure([&] { got = MongoDNS::seeds(resolver, "cluster0.example.net", 1s); });
        EXPECT_EQ(message, row.message);
        EXPECT_EQ(got, row.seeds);
    }
}

TEST(MongoDNS, TXTOptions) {
    using Options = QMap<QString, QString>;
    struct Row {
        const char* name;
        MongoDNS::Answer answer;
        Options options;
    };
    // Some literals are split after the length byte because a hex escape takes in the hex digits
    // that follow: "\x05a" would be the one byte 0x5a. The first equals sign ends the key, so
    // a=b=c gives b=c. Where the length says 9, four bytes remain, so that string is dropped and
    // a=1 stays.
    const Row rows[] = {
        {"two options",
         answered({txt("authSource=admin&replicaSet=rs0")}),
         {{"authSource", "admin"}, {"replicaSet", "rs0"}}},
        {"percent-decoded",
         answered({txt("authSource=admin&replicaSet=a%20b")}),
         {{"authSource", "admin"}, {"replicaSet", "a b"}}},
        {"bad percent keeps the raw value",
         answered({"\x05"
                   "a=%zz"}),
         {{"a", "%zz"}}},
        {"pieces without a value are ignored",
         answered({"\x0d"
                   "flag&&a=b=c&="}),
         {{"a", "b=c"}}},
        {"strings are joined",
         answered({QByteArray("\x03"
                              "a=1\x04&b=2",
                              9)}),
         {{"a", "1"}, {"b", "2"}}},
        {"a later record replaces",
         answered({"\x03"
                   "a=1",
                   "\x03"
                   "a=2"}),
         {{"a", "2"}}},
        {"a string past the end stops the text",
         answered({"\x03"
                   "a=1\x09&b=2"}),
         {{"a", "1"}}},
        {"no record", {}, {}},
        {"service failure", {MongoDNS::Answer::Status::failed, {}, 11}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixtureResolver resolver;
        // TXT is asked for under the plain cluster name, without the service prefix of srvKey. A
        // failed lookup gives no options, not an exception.
        resolver.answers[{"cluster0.example.net", MongoDNS::typeTXT}] = row.answer;
        EXPECT_EQ(MongoDNS::txtOptions(resolver, "cluster0.example.net", 1s), row.options);
    }
}

// parseSRV gets a single record without the message its pointers refer to, so answerRecords has to
// write compressed names out in full. The two answers cover both forms of target.
TEST(MongoDNS, ReplyMessageRecordsWithCompressedTargets) {
    // Header: id 1, flags 0x8180, one question, two answers.
    QByteArray message = QByteArray::fromHex("000181800001000200000000");
    const QByteArray qname = wireName("_mongodb._tcp.c.example.net"); // at offset 12
    message += qname + QByteArray::fromHex("00210001");
    // Answer 1: the name is a pointer to the question; target "h1" + pointer to "example.net".
    const int exampleOffset = 12 + 1 + 8 + 1 + 4 + 1 + 1; // "_mongodb", "_tcp", "c"
    // The sum gives 28, the place of the length byte of "example", and must follow any change to
    // the question's name. 0xc0 sets the two pointer bits and the offset fits into the next byte.
    // The record has 4 + 2 + 3 + 2 = 11 bytes.
    QByteArray rdata1 = QByteArray::fromHex("00000000") + QByteArray::fromHex("6989") +
                        QByteArray("\x02h1", 3) + QByteArray(1, char(0xc0)) +
                        QByteArray(1, char(exampleOffset));
    // A name pointer to offset 12, type, class and a time to live of 60 s, then the record's
    // length in two bytes. The high one is fixed at zero, so a record must stay under 256 bytes.
    message += QByteArray::fromHex("c00c002100010000003c") + QByteArray(1, '\0') +
               QByteArray(1, char(rdata1.size())) + rdata1;
    const QByteArray rdata2 = srv(27018, "h2.example.net");
    message += QByteArray::fromHex("c00c002100010000003c") + QByteArray(1, '\0') +
               QByteArray(1, char(rdata2.size())) + rdata2;

    const auto records = CAresResolver::answerRecords(message, MongoDNS::typeSRV);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(MongoDNS::parseSRV(records->at(0)), (MongoDNS::Seed{"h1.example.net", 27017}));
    EXPECT_EQ(MongoDNS::parseSRV(records->at(1)), (MongoDNS::Seed{"h2.example.net", 27018}));

    // The same message cut inside its second answer does not parse.
    EXPECT_FALSE(CAresResolver::answerRecords(message.left(message.size() - 3), MongoDNS::typeSRV));
    // Five bytes can't hold the twelve-byte header. The cut above fails the whole message,
    // although its first answer is complete.
    EXPECT_FALSE(CAresResolver::answerRecords(QByteArray(5, '\0'), MongoDNS::typeSRV));
}
