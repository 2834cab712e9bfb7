// The statement grammar over the token layer of ShellParser: script, statement, the
// database expression and its methods, the collection methods and the cursor chain.

#include "MongoClient/shell/MongoShell.h"

#include "MongoClient/shell/ShellParser.h"

#include <QDateTime>
#include <QSet>

namespace velto {

namespace {

using Token = ShellParser::Token;
using TokenKind = ShellParser::Token::Kind;
using Shape = MongoRequest::Shape;
using MongoShell::ParseError;

// Names `commandWrites` takes as reading whatever their arguments. It is an allow-list: a name
// absent from it counts as a write, so adding one here lets that command past the read-only guard.
// The lookup is case-sensitive, which is why spellings such as `buildInfo` and `buildinfo` both
// appear. `aggregate` and `profile` are left out because their arguments decide. The set is built
// once, on the first call.
const QSet<QString>& readCommands() {
    static const QSet<QString> commands{"find",
                                        "count",
                                        "distinct",
                                        "getMore",
                                        "explain",
                                        "killCursors",
                                        "listCollections",
                                        "listIndexes",
                                        "listDatabases",
                                        "dbStats",
                                        "collStats",
                                        "dataSize",
                                        "validate",
                                        "serverStatus",
                                        "hostInfo",
                                        "buildInfo",
                                        "buildinfo",
                                        "ping",
                                        "hello",
                                        "isMaster",
                                        "ismaster",
                                        "connectionStatus",
                                        "currentOp",
                                        "top",
                                        "whatsmyuri",
                                        "getParameter",
                                        "getCmdLineOpts",
                                        "getLog",
                                        "usersInfo",
                                        "rolesInfo",
                                        "listCommands",
                                        "features",
                                        "replSetGetStatus",
                                        "replSetGetConfig",
                                        "isdbgrid",
                                        "listShards",
                                        "getShardMap",
                                        "balancerStatus",
                                        "getDefaultRWConcern",
                                        "getClusterParameter",
                                        "connPoolStats",
                                        "shardConnPoolStats",
                                        "lockInfo",
                                        "planCacheListFilters",
                                        "availableQueryOptions",
                                        "getLastError",
                                        "endSessions",
                                        "refreshSessions",
                                        "startSession",
                                        "logout",
                                        "saslStart",
                                        "saslContinue",
                                        "filemd5",
                                        "splitVector",
                                        "checkShardingIndex"};
    return commands;
}

// Looks only at the first key, because that is where a pipeline stage carries its operator. A
// value that isn't a document, or an empty document, matches nothing, so callers needn't check the
// type first.
bool firstKeyIs(const BSONValue& value, std::initializer_list<const char*> keys) {
    const BSONDocument* document = value.documentValue();
    if (!document || document->isEmpty()) {
        return false;
    }
    const QString& first = document->fields().front().key;
    for (const char* key : keys) {
        if (first == QLatin1String(key)) {
            return true;
        }
    }
    return false;
}

// An aggregation writes when one of its stages is $out or $merge.
bool pipelineWrites(const BSONValue* pipeline) {
    // Null means the command has no `pipeline` field at all. Like a pipeline that isn't an array,
    // it counts as not writing.
    if (!pipeline || !pipeline->is(BSONValue::Kind::array)) {
        return false;
    }
    // Every stage is examined, not just the last, so a misplaced `$out` marks the request as a
    // write too.
    for (const BSONValue& stage : pipeline->asArray()) {
        if (firstKeyIs(stage, {"$out", "$merge"})) {
            return true;
        }
    }
    return false;
}

// Decides `isWrite` for a command the user typed out, where no method name tells reads from
// writes. The first key is the command's name; the order of fields therefore matters, and later
// keys are not considered as names.
bool commandWrites(const BSONDocument& command) {
    if (command.isEmpty()) {
        return false;
    }
    const QString& first = command.fields().front().key;
    if (first == u"aggregate") {
        return pipelineWrites(command.value("pipeline"));
    }
    // `{profile: -1}` only asks for the profiling level, while other levels set it. `{profile: 2}`
    // gives true, and so does a value without an integer, because an empty optional compares
    // unequal to -1.
    if (first == u"profile") {
        return command.fields().front().value.intValue() != -1;
    }
    // Unknown names end up here and count as writes, so a command this list has never heard of is
    // refused in read-only mode rather than let through.
    return !readCommands().contains(first);
}

// Gives a document to be inserted its `_id` on the client. A document that already has one is
// returned with its fields in their own order; otherwise the new id is placed first and the
// remaining fields follow in order, so `{a: 1}` becomes `{_id: ObjectId(…), a: 1}`.
BSONDocument withId(const BSONDocument& document) {
    if (document.value("_id")) {
        return document;
    }
    BSONDocument::Builder builder;
    builder.setValue("_id", ObjectID::generate(QDateTime::currentDateTimeUtc()));
    for (const auto& field : document) {
        builder.setValue(field.key, field.value);
    }
    return std::move(builder).finish();
}

// The part of an index name that stands for one key's direction or type: 1 gives "1", -1 gives
// "-1", "text" gives "text".
QString indexValueText(const BSONValue& value) {
    switch (value.kind()) {
    case BSONValue::Kind::int32:
        return QString::number(value.asInt32());
    case BSONValue::Kind::int64:
        return QString::number(value.asInt64());
    case BSONValue::Kind::double_:
        // A double holding a whole number must read like the integer, so that 1.0 and 1 lead to
        // the same index name. A double that `intValue()` can't turn into an integer falls back to
        // "1".
        if (const auto n = value.intValue()) {
            return QString::number(*n);
        }
        return QStringLiteral("1");
    case BSONValue::Kind::string:
        return value.asString();
    default:
        return QStringLiteral("1");
    }
}

// Joins key and value pairs with underscores in key order: `{a: 1, b: -1}` gives "a_1_b_-1". This
// is the shell's usual naming scheme, so an index created here gets the name other clients would
// expect. An empty key document gives an empty name.
QString defaultIndexName(const BSONDocument& keys) {
    QStringList parts;
    for (const auto& field : keys) {
        parts.append(field.key + u'_' + indexValueText(field.value));
    }
    return parts.join(u'_');
}

// A recursive descent parser in which all methods advance the one shared `m_parser`. `script`
// calls `statement`, which hands `db` to `databaseExpression`; from there a database method
// finishes the request itself, or `collection` builds it through `collectionMethod` and lets
// `cursorChain` amend it. Errors are thrown as ParseError with a text position, so there is no
// recovery: the first one ends the whole script. An instance is used up by a single call of
// `script`.
class ScriptParser {
public:
    explicit ScriptParser(const QString& text) : m_parser(text, false) {}

    std::vector<MongoShell::Statement> script() {
        std::vector<MongoShell::Statement> statements;
        // The database of the latest `use` in this script. It lives only for this call; until a
        // `use` is met, requests keep an absent database and so run in the connection's current
        // one.
        std::optional<QString> current;
        while (true) {
            const Token next = m_parser.peekToken();
            // Semicolons are consumed here, at the top of the loop, so empty statements such as
            // ";;" and a trailing ";" add nothing to the result.
            if (next.is(u';')) {
                m_parser.nextToken();
                continue;
            }
            if (next.kind == TokenKind::end) {
                break;
            }
            // Leading whitespace and comments are passed before the start is noted, so the
            // recorded range begins at the statement itself: for "  db.a.find()" the start is 2.
            m_parser.skipTrivia();
            const qsizetype start = m_parser.position();
            MongoRequest request = statement();
            const qsizetype end = m_parser.position();
            // A `use` affects the statements after it, and only those that name no database
            // themselves. In `use shop; db.a.find(); db.getSiblingDB("x").b.find()` the second
            // statement gets "shop" and the third keeps "x". `show dbs` likewise keeps its
            // "admin".
            if (request.switchTo) {
                current = request.switchTo;
            } else if (!request.database && current) {
                request.database = current;
            }
            statements.push_back({std::move(request), start, end});

            const Token after = m_parser.peekToken();
            if (after.is(u';') || after.kind == TokenKind::end) {
                continue;
            }
            // Without a semicolon, a line break has to separate two statements: `db.a.find()` and
            // `db.b.find()` on two lines are two statements, on one line they are an error.
            if (!lineBreakFollows(end)) {
                // The offending token is consumed first so that `tokenStart()` refers to it, and
                // the error marks where the surplus text begins.
                m_parser.nextToken();
                throw ParseError(QStringLiteral("Expected the end of the statement"),
                                 m_parser.tokenStart());
            }
        }
        return statements;
    }

private:
    // Whether the trivia after a statement holds a line break. Comments are read
    // through: a line comment always ends at one, a block comment may hold one.
    bool lineBreakFollows(qsizetype from) const {
        // Works on the raw text from the statement's end and moves only its own index, so the
        // parser's position is untouched and the next statement is read as if this check had not
        // run.
        const QString& text = m_parser.text();
        qsizetype i = from;
        while (i < text.size()) {
            const char16_t c = text[i].unicode();
            // Tested ahead of the whitespace branch, so a line break is noticed even if
            // `isWhitespaceAt` would accept that character as well.
            if (ShellParser::isLineTerminator(c)) {
                return true;
            }
            if (m_parser.isWhitespaceAt(i)) {
                ++i;
            } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'/') {
                return true; // ends at a line break, or at the end of the text
            } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
                const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
                const qsizetype stop = close < 0 ? text.size() : close;
                for (qsizetype j = i + 2; j < stop; ++j) {
                    if (ShellParser::isLineTerminator(text[j].unicode())) {
                        return true;
                    }
                }
                i = close < 0 ? text.size() : close + 2;
            } else {
                return false;
            }
        }
        return false;
    }

    // The word after use and show: everything up to whitespace or ";".
    QString bareWord() {
        // Reads characters instead of tokens, so a name that is no identifier, such as `my-db` in
        // `use my-db`, comes through in one piece. The result is empty at the end of the text or
        // directly before a semicolon.
        m_parser.skipTrivia();
        const QString& text = m_parser.text();
        const qsizetype start = m_parser.position();
        qsizetype i = start;
        while (i < text.size() && !m_parser.isWhitespaceAt(i) && text[i] != u';') {
            ++i;
        }
        // Puts the token layer behind the word; without this the word would be read a second time
        // as the start of another statement. A stopping semicolon is left for `script`.
        m_parser.setPosition(i);
        return text.mid(start, i - start);
    }

    // Dispatches on the first word. `at` is taken before anything else is read, so errors about a
    // missing or unknown word after `use` and `show` point at the keyword that opens the
    // statement.
    MongoRequest statement() {
        const Token first = m_parser.nextToken();
        const qsizetype at = m_parser.tokenStart();
        if (first.kind != TokenKind::identifier) {
            throw ParseError(QStringLiteral("Expected db.…, show or use"), at);
        }
        if (first.text == u"use") {
            const QString word = bareWord();
            if (word.isEmpty()) {
                throw ParseError(QStringLiteral("Which database? (use <name>)"), at);
            }
            MongoRequest request;
            request.database = word;
            // The ping merely fills the command field. `switchTo` is what sets this request apart,
            // and `script` reads it to apply the database to the statements that follow.
            request.command = BSONDocument{{"ping", 1}};
            request.shape = Shape::reply();
            request.switchTo = word;
            return request;
        }
        if (first.text == u"show") {
            return show(at);
        }
        if (first.text == u"db") {
            return databaseExpression(std::nullopt);
        }
        throw ParseError(QStringLiteral("Statements start with db., show or use"), at);
    }

    MongoRequest show(qsizetype at) {
        const QString word = bareWord();
        if (word.isEmpty()) {
            throw ParseError(QStringLiteral("Show what? (dbs, collections)"), at);
        }
        // Only the comparison ignores case, so `show DBS` works; the error text below quotes the
        // word as it was typed.
        const QString lower = word.toLower();
        MongoRequest request;
        if (lower == u"dbs" || lower == u"databases") {
            // listDatabases has to run against `admin`. The other forms of show leave the database
            // absent, which lets `script` fill in the one chosen by an earlier `use`.
            request.database = QStringLiteral("admin");
            request.command = BSONDocument{{"listDatabases", 1}};
            request.shape = Shape::databases();
        } else if (lower == u"collections" || lower == u"tables") {
            // With `nameOnly` and `authorizedCollections` together, a user without the right to
            // list all collections still gets the names of those open to them.
            request.command = BSONDocument{
                {"listCollections", 1}, {"nameOnly", true}, {"authorizedCollections", true}};
            request.shape = Shape::cursor();
        } else if (lower == u"users") {
            request.command = BSONDocument{{"usersInfo", 1}};
            // The reply holds an array of documents under `users`, and each becomes a row. The
            // column name "user" matters only for elements that aren't documents.
            request.shape = Shape::values("users", "user");
        } else if (lower == u"roles") {
            request.command = BSONDocument{{"rolesInfo", 1}};
            request.shape = Shape::values("roles", "role");
        } else {
            throw ParseError(QStringLiteral("show ") + word +
                                 QStringLiteral(" isn’t supported here: try show dbs or show "
                                                "collections"),
                             at);
        }
        return request;
    }

    // Parses what follows `db` or a call of `getSiblingDB`. `database` is absent for plain `db`
    // and otherwise the name given to that call. It is passed down unchanged until
    // `databaseMethod` or `collection` stores it in the request.
    MongoRequest databaseExpression(std::optional<QString> database) {
        const Token token = m_parser.nextToken();
        // The bracket form serves collection names that can't be written as an identifier, as in
        // `db["my-coll"].find()`.
        if (token.is(u'[')) {
            const Token name = m_parser.nextToken();
            if (name.kind != TokenKind::string) {
                throw ParseError(QStringLiteral("Expected a collection name"),
                                 m_parser.tokenStart());
            }
            m_parser.expect(u']');
            return collection(name.text, database);
        }
        if (token.is(u'.')) {
            const Token name = m_parser.nextToken();
            if (name.kind != TokenKind::identifier) {
                throw ParseError(QStringLiteral("Expected a collection or method"),
                                 m_parser.tokenStart());
            }
            // Only the parenthesis tells a method from a collection: `db.stats()` asks for
            // database statistics, while `db.stats.find()` reads a collection named stats. The
            // token is merely peeked at, because `databaseMethod` and `collection` each expect
            // their own punctuation.
            if (m_parser.peekToken().is(u'(')) {
                return databaseMethod(name.text, m_parser.tokenStart(), database);
            }
            return collection(name.text, database);
        }
        throw ParseError(QStringLiteral("Expected “.” after db"), m_parser.tokenStart());
    }

    // Handles calls made directly on a database. `getCollection` and `getSiblingDB` only choose a
    // target and pass the rest of the text on; the others fill in a request that is returned
    // without a cursor chain, so a "." after them is not consumed here.
    MongoRequest databaseMethod(const QString& n, qsizetype at, std::optional<QString> current) {
        m_parser.expect(u'(');
        // The arguments are parsed before the method name is looked at, so a syntax error inside
        // them is reported ahead of an unsupported method. `f` points into this vector and is
        // valid only within this call.
        const std::vector<BSONValue> args = m_parser.parseArguments();
        const BSONValue* f = args.size() > 0 ? &args[0] : nullptr;
        // Builds the error without throwing it; the `throw` stays at each call site, where the
        // reader and the compiler can see that the path ends.
        auto fail = [&](const char* suffix) -> ParseError {
            return ParseError(QStringLiteral("db.") + n + QString::fromUtf8(suffix), at);
        };
        // A missing argument and one that isn't a string both give an empty optional, so callers
        // need one check for the two cases.
        auto stringArg = [](const BSONValue* value) -> std::optional<QString> {
            return value ? value->stringValue() : std::nullopt;
        };
        MongoRequest request;
        request.database = current;
        if (n == u"getCollection") {
            const auto name = stringArg(f);
            if (!name) {
                throw fail("(…) needs a name");
            }
            return collection(*name, current);
        }
        if (n == u"getSiblingDB" || n == u"getSisterDB") {
            const auto name = stringArg(f);
            if (!name) {
                throw fail("(…) needs a name");
            }
            // Continues as if the text had begun with `db` of the named database. With chained
            // calls the last name wins: `db.getSiblingDB("a").getSiblingDB("b").c.find()` runs in
            // "b".
            return databaseExpression(*name);
        }
        if (n == u"runCommand" || n == u"adminCommand") {
            if (f && f->is(BSONValue::Kind::document)) {
                request.command = f->asDocument();
            } else if (f && f->is(BSONValue::Kind::string)) {
                // A string is short for a command whose value is 1: `runCommand("ping")` sends
                // `{ping: 1}`.
                request.command = BSONDocument{{f->asString(), 1}};
            } else {
                throw fail("(…) needs a command document");
            }
            if (n == u"adminCommand") {
                // Overrides a database chosen with `getSiblingDB`, and because the field is now
                // set, a preceding `use` can't replace it either.
                request.database = QStringLiteral("admin");
            }
            request.shape = Shape::reply();
            // The one place in this method where the flag depends on content; the fixed commands
            // below set it directly or keep the default false.
            request.isWrite = commandWrites(request.command);
        } else if (n == u"getCollectionNames") {
            request.command = BSONDocument{{"listCollections", 1}, {"nameOnly", true}};
            request.shape = Shape::cursor();
        } else if (n == u"getCollectionInfos") {
            request.command = BSONDocument{{"listCollections", 1}};
            if (f && f->is(BSONValue::Kind::document)) {
                request.command.setValue("filter", *f);
            }
            request.shape = Shape::cursor();
        } else if (n == u"stats") {
            request.command = BSONDocument{{"dbStats", 1}};
            request.shape = Shape::reply();
        } else if (n == u"getName") {
            // The name may be unknown while parsing, since an absent database means whatever the
            // connection is using. The server is asked instead, and `db` of the dbStats reply
            // holds the answer.
            request.command = BSONDocument{{"dbStats", 1}};
            request.shape = Shape::value("db", "name");
        } else if (n == u"createCollection") {
            const auto name = stringArg(f);
            if (!name) {
                throw fail("(…) needs a name");
            }
            // `create` has to be the first field, as the server takes the command's name from
            // there. The options are therefore added afterwards, at the top level:
            // `createCollection("a", {capped: true, size: 4096})` gives `{create: "a", capped:
            // true, size: 4096}`.
            request.command = BSONDocument{{"create", *name}};
            if (args.size() > 1 && args[1].is(BSONValue::Kind::document)) {
                for (const auto& field : args[1].asDocument()) {
                    request.command.setValue(field.key, field.value);
                }
            }
            request.shape = Shape::reply();
            request.isWrite = true;
        } else if (n == u"createView") {
            const auto name = stringArg(f);
            const auto source = stringArg(args.size() > 1 ? &args[1] : nullptr);
            if (!name || !source) {
                throw fail("(…) needs a name");
            }
            // A view is created with the same command as a collection. Without a third argument
            // the pipeline is empty, and the view shows its source unchanged.
            request.command =
                BSONDocument{{"create", *name},
                             {"viewOn", *source},
                             {"pipeline", args.size() > 2 ? args[2] : BSONValue(BSONArray{})}};
            request.shape = Shape::reply();
            request.isWrite = true;
        } else if (n == u"dropDatabase") {
            request.command = BSONDocument{{"dropDatabase", 1}};
            request.shape = Shape::reply();
            request.isWrite = true;
        } else if (n == u"serverStatus" || n == u"hostInfo" || n == u"currentOp") {
            // The method names equal the command names here, so `n` itself becomes the key. A
            // method whose command is called something else, like `version` below, needs a branch
            // of its own.
            request.command = BSONDocument{{n, 1}};
            request.database = QStringLiteral("admin");
            request.shape = Shape::reply();
        } else if (n == u"version") {
            request.command = BSONDocument{{"buildInfo", 1}};
            request.database = QStringLiteral("admin");
            request.shape = Shape::value("version", "version");
        } else {
            throw fail("(…) isn’t supported here");
        }
        return request;
    }

    // Parses `.method(arguments)` and whatever is chained to it. `collectionMethod` starts from a
    // fresh request and knows nothing of the database, so it is set afterwards, before the chain
    // is applied. An absent database stays absent for `script` to fill in.
    MongoRequest collection(const QString& c, std::optional<QString> database) {
        m_parser.expect(u'.');
        const Token method = m_parser.nextToken();
        const qsizetype at = m_parser.tokenStart();
        if (method.kind != TokenKind::identifier) {
            throw ParseError(QStringLiteral("Expected a method of ") + c, at);
        }
        m_parser.expect(u'(');
        const std::vector<BSONValue> args = m_parser.parseArguments();
        MongoRequest request = collectionMethod(c, method.text, at, args);
        request.database = database;
        return cursorChain(std::move(request), method.text);
    }

    // Turns one method call into a command without touching the parser; everything it needs is in
    // the arguments. `f`, `g` and `h` are the first three arguments, null where the call has
    // fewer. Each branch checks their types before calling `asDocument()` or `asString()` on them.
    // Fields are listed with the command's name first, which `cursorChain` relies on to recognize
    // a find.
    MongoRequest collectionMethod(const QString& c, const QString& m, qsizetype at,
                                  const std::vector<BSONValue>& args) {
        auto fail = [&](const QString& message) -> ParseError { return ParseError(message, at); };
        auto isDocument = [](const BSONValue& v) { return v.is(BSONValue::Kind::document); };
        const BSONValue* f = args.size() > 0 ? &args[0] : nullptr;
        const BSONValue* g = args.size() > 1 ? &args[1] : nullptr;
        const BSONValue* h = args.size() > 2 ? &args[2] : nullptr;
        MongoRequest request;

        if (m == u"find" || m == u"findOne") {
            if (f && !isDocument(*f)) {
                throw fail(m + QStringLiteral("(…) expects a filter as a document"));
            }
            if (g && !isDocument(*g)) {
                throw fail(m + QStringLiteral("(…) expects a projection as a document"));
            }
            request.command = BSONDocument{{"find", c}, {"filter", f ? *f : BSONDocument{}}};
            if (g) {
                request.command.setValue("projection", *g);
            }
            if (m == u"findOne") {
                // With `singleBatch` the server closes the cursor after the first reply, so none
                // is left open for a single document.
                request.command.setValue("limit", 1);
                request.command.setValue("singleBatch", true);
                request.shape = Shape::first();
            } else {
                request.shape = Shape::cursor();
            }
        } else if (m == u"aggregate") {
            BSONValue pipeline{BSONArray{}};
            const BSONDocument* options = nullptr;
            // Both spellings are accepted: `aggregate([a, b], options)` and `aggregate(a, b)`. In
            // the second every argument is a stage, so there is no room for options, and no
            // argument at all means an empty pipeline.
            if (f && f->is(BSONValue::Kind::array)) {
                pipeline = *f;
                if (g && isDocument(*g)) {
                    options = &g->asDocument();
                }
            } else {
                pipeline = BSONValue(BSONArray(args.begin(), args.end()));
            }
            request.command =
                BSONDocument{{"aggregate", c}, {"pipeline", pipeline}, {"cursor", BSONDocument{}}};
            if (options) {
                for (const auto& field : *options) {
                    // The command already has the `cursor` field that aggregate requires, so one
                    // in the options is passed over and the empty document stays.
                    if (field.key != u"cursor") {
                        request.command.setValue(field.key, field.value);
                    }
                }
            }
            request.shape = Shape::cursor();
            // Read back from the finished command rather than from the local variable, so the flag
            // describes the pipeline that will be sent, after the options were merged.
            request.isWrite = pipelineWrites(request.command.value("pipeline"));
        } else if (m == u"countDocuments" || m == u"count") {
            if (f && !isDocument(*f)) {
                throw fail(m + QStringLiteral("(…) expects a filter as a document"));
            }
            BSONArray pipeline{BSONDocument{{"$match", f ? *f : BSONDocument{}}}};
            if (g && isDocument(*g)) {
                // Skip has to come before limit, as it does for a find. With 12 matches, skip 5
                // and limit 10, this order counts 7; limiting first would leave 10 documents and
                // count 5.
                if (const BSONValue* skip = g->asDocument().value("skip")) {
                    pipeline.push_back(BSONDocument{{"$skip", *skip}});
                }
                if (const BSONValue* limit = g->asDocument().value("limit")) {
                    pipeline.push_back(BSONDocument{{"$limit", *limit}});
                }
            }
            // The constant `_id` puts all documents into one group, and adding 1 for each counts
            // them: seven matches give `{_id: 1, n: 7}`, of which the shape picks `n`.
            pipeline.push_back(BSONDocument{
                {"$group", BSONDocument{{"_id", 1}, {"n", BSONDocument{{"$sum", 1}}}}}});
            request.command =
                BSONDocument{{"aggregate", c}, {"pipeline", pipeline}, {"cursor", BSONDocument{}}};
            request.shape = Shape::value("n", "count");
        } else if (m == u"estimatedDocumentCount") {
            // The count command without a query is answered from the collection's metadata, so it
            // is quick but can be inexact. The two methods above go through an aggregation
            // instead.
            request.command = BSONDocument{{"count", c}};
            request.shape = Shape::value("n", "count");
        } else if (m == u"distinct") {
            if (!f || !f->is(BSONValue::Kind::string)) {
                throw fail(QStringLiteral("distinct(…) needs a field name"));
            }
            if (g && !isDocument(*g)) {
                throw fail(m + QStringLiteral("(…) expects a filter as a document"));
            }
            request.command = BSONDocument{{"distinct", c}, {"key", *f}};
            if (g) {
                request.command.setValue("query", *g);
            }
            // The reply's `values` is a plain array, so the field asked for names the column:
            // `distinct("city")` gives rows with the single column city.
            request.shape = Shape::values("values", f->asString());
        } else if (m == u"insertOne" || m == u"insert" || m == u"insertMany") {
            // The three names aren't told apart: one document or an array of them ends up as the
            // same `documents` array. A single element that isn't a document rejects the call, so
            // no partial insert is built.
            BSONArray documents;
            if (f && isDocument(*f)) {
                documents.push_back(withId(f->asDocument()));
            } else if (f && f->is(BSONValue::Kind::array)) {
                for (const BSONValue& element : f->asArray()) {
                    if (!isDocument(element)) {
                        throw fail(QStringLiteral("Only documents can be inserted"));
                    }
                    documents.push_back(withId(element.asDocument()));
                }
            } else {
                throw fail(m + QStringLiteral("(…) needs a document to insert"));
            }
            request.command = BSONDocument{{"insert", c}, {"documents", std::move(documents)}};
            request.shape = Shape::write("INSERT");
            request.isWrite = true;
        } else if (m == u"updateOne" || m == u"updateMany" || m == u"replaceOne" ||
                   m == u"update") {
            if (!f || !g || !isDocument(*f)) {
                throw fail(m + QStringLiteral("(…) needs a filter and an update"));
            }
            if (h && !isDocument(*h)) {
                throw fail(m + QStringLiteral("(…) expects options as a document"));
            }
            // An update may also be an array, that is an aggregation pipeline. The checks on
            // operators concern documents only and are skipped for it.
            if (isDocument(*g)) {
                const BSONDocument& update = g->asDocument();
                if (m == u"replaceOne" && !update.isEmpty() &&
                    update.fields().front().key.startsWith(u'$')) {
                    throw fail(QStringLiteral("replaceOne(…) takes a whole document, not $ "
                                              "operators"));
                }
                if (m == u"updateOne" || m == u"updateMany") {
                    // Every key is checked, because `{$set: {a: 1}, b: 2}` mixes operators with
                    // plain fields. `update` is exempt, since it accepts both operators and a
                    // whole document.
                    for (const auto& field : update) {
                        if (!field.key.startsWith(u'$')) {
                            throw fail(QStringLiteral("An update needs $ operators ($set, "
                                                      "$unset, …); replaceOne replaces a "
                                                      "whole document"));
                        }
                    }
                }
            }
            const BSONDocument* options = h ? &h->asDocument() : nullptr;
            // `updateMany` is true whatever its options say. For the older `update` the options
            // decide: `update(q, u, {multi: true})` gives true, while a missing value, or one
            // `boolValue()` can't read, gives false.
            bool multi = m == u"updateMany";
            if (m != u"updateMany" && options) {
                if (const BSONValue* value = options->value("multi")) {
                    multi = value->boolValue().value_or(false);
                }
            }
            // The entry for the command's `updates` array. `updateOne({a: 1}, {$set: {b: 2}},
            // {upsert: true})` gives `{q: {a: 1}, u: {$set: {b: 2}}, multi: false, upsert: true}`.
            // `upsert` and `arrayFilters` belong inside this entry, not at the top level of the
            // command.
            BSONDocument statement{{"q", *f}, {"u", *g}, {"multi", multi}};
            if (options) {
                if (const BSONValue* upsert = options->value("upsert")) {
                    statement.setValue("upsert", *upsert);
                }
                if (const BSONValue* filters = options->value("arrayFilters")) {
                    statement.setValue("arrayFilters", *filters);
                }
            }
            request.command =
                BSONDocument{{"update", c}, {"updates", BSONArray{std::move(statement)}}};
            request.shape = Shape::write("UPDATE");
            request.isWrite = true;
        } else if (m == u"deleteOne" || m == u"deleteMany" || m == u"remove") {
            if (f && !isDocument(*f)) {
                throw fail(m + QStringLiteral("(…) expects a filter as a document"));
            }
            // The delete command tells one from many by `limit`: 1 for `deleteOne` removes at most
            // one match, 0 for `deleteMany` means no limit.
            request.command = BSONDocument{
                {"delete", c},
                {"deletes", BSONArray{BSONDocument{{"q", f ? *f : BSONDocument{}},
                                                   {"limit", m == u"deleteOne" ? 1 : 0}}}}};
            request.shape = Shape::write("DELETE");
            request.isWrite = true;
        } else if (m == u"createIndex" || m == u"ensureIndex" || m == u"createIndexes") {
            if (!f) {
                throw fail(QStringLiteral("createIndex(…) needs keys"));
            }
            if (!isDocument(*f)) {
                throw fail(m + QStringLiteral("(…) expects keys as a document"));
            }
            if (g && !isDocument(*g)) {
                throw fail(m + QStringLiteral("(…) expects options as a document"));
            }
            // The server insists on a name for each index, so one is derived from the keys unless
            // the options bring their own.
            const BSONValue* name = g ? g->asDocument().value("name") : nullptr;
            BSONDocument index{
                {"key", *f}, {"name", name ? *name : BSONValue(defaultIndexName(f->asDocument()))}};
            if (g) {
                for (const auto& field : g->asDocument()) {
                    // The name is already in place; the other options go beside it.
                    // `createIndex({a: 1, b: -1}, {unique: true})` gives `{key: {a: 1, b: -1},
                    // name: "a_1_b_-1", unique: true}`.
                    if (field.key != u"name") {
                        index.setValue(field.key, field.value);
                    }
                }
            }
            request.command =
                BSONDocument{{"createIndexes", c}, {"indexes", BSONArray{std::move(index)}}};
            request.shape = Shape::reply();
            request.isWrite = true;
        } else if (m == u"dropIndex" || m == u"dropIndexes") {
            // For `dropIndexes()` without an argument, "*" tells the server to drop all indexes
            // except the one on `_id`.
            request.command = BSONDocument{{"dropIndexes", c}, {"index", f ? *f : BSONValue("*")}};
            request.shape = Shape::reply();
            request.isWrite = true;
        } else if (m == u"getIndexes" || m == u"getIndexSpecs") {
            request.command = BSONDocument{{"listIndexes", c}};
            request.shape = Shape::cursor();
        } else if (m == u"drop") {
            request.command = BSONDocument{{"drop", c}};
            request.shape = Shape::reply();
            request.isWrite = true;
        } else if (m == u"stats") {
            // `$collStats` yields its figures as a document of an ordinary aggregation result,
            // hence the cursor in the command and a shape that takes the first document.
            request.command = BSONDocument{
                {"aggregate", c},
                {"pipeline", BSONArray{BSONDocument{
                                 {"$collStats", BSONDocument{{"storageStats", BSONDocument{}}}}}}},
                {"cursor", BSONDocument{}}};
            request.shape = Shape::first();
        } else if (m == u"renameCollection") {
            if (!f || !f->is(BSONValue::Kind::string)) {
                throw fail(QStringLiteral("renameCollection(…) needs a name"));
            }
            request.command = BSONDocument{{"renameCollection", c}, {"to", *f}};
            request.shape = Shape::reply();
            request.isWrite = true;
        } else {
            throw fail(c + u'.' + m + QStringLiteral("(…) isn’t supported here"));
        }
        return request;
    }

    // Applies chained calls from left to right, each one changing the request that the previous
    // one left. `m` is the collection method that began the statement and serves only for error
    // messages. The loop stops at the first token that isn't a ".", without consuming it, and
    // returns the request unchanged when nothing is chained.
    MongoRequest cursorChain(MongoRequest request, const QString& m) {
        while (m_parser.peekToken().is(u'.')) {
            m_parser.nextToken();
            const Token method = m_parser.nextToken();
            const qsizetype at = m_parser.tokenStart();
            if (method.kind != TokenKind::identifier) {
                throw ParseError(QStringLiteral("Expected a cursor method"), at);
            }
            const QString& p = method.text;
            m_parser.expect(u'(');
            const std::vector<BSONValue> args = m_parser.parseArguments();
            const BSONValue* f = args.empty() ? nullptr : &args[0];
            // Worked out anew for each call, because `count` and `explain` replace the command:
            // after `find().count()` the first key is `aggregate`, and a following `sort` is
            // refused.
            const bool isFind =
                !request.command.isEmpty() && request.command.fields().front().key == u"find";
            auto fail = [&](const QString& message) -> ParseError {
                return ParseError(message, at);
            };
            // Prepared ahead of the branches since several of them throw it, for instance for
            // `aggregate([]).sort({a: 1})`: "sort(…) isn’t supported after aggregate(…)".
            const ParseError notAfter(
                p + QStringLiteral("(…) isn’t supported after ") + m + QStringLiteral("(…)"), at);

            if (p == u"sort" || p == u"projection") {
                if (!isFind) {
                    throw notAfter;
                }
                if (!f) {
                    throw fail(p + QStringLiteral("(…) needs an argument"));
                }
                // The method's name is also the name of the command's field, so `p` is used as the
                // key. That holds for the next two branches as well; a method named differently
                // from its field can't simply be added to these lists.
                request.command.setValue(p, *f);
            } else if (p == u"hint" || p == u"collation" || p == u"maxTimeMS" || p == u"comment") {
                if (!f) {
                    throw fail(p + QStringLiteral("(…) needs an argument"));
                }
                request.command.setValue(p, *f);
            } else if (p == u"limit" || p == u"skip" || p == u"batchSize") {
                const auto n = f ? f->intValue() : std::nullopt;
                if (isFind) {
                    if (!n) {
                        throw fail(p + QStringLiteral("(…) needs a number"));
                    }
                    // For a find the server does the limiting. The number is normalized to a
                    // 64-bit integer, so `limit(5)` and `limit(5.0)` build the same command.
                    request.command.setValue(p, BSONValue::int64(*n));
                } else if (p == u"limit") {
                    if (!n) {
                        throw fail(QStringLiteral("limit(…) needs a number"));
                    }
                    // An aggregation has no limit field, so the command stays as it is and the cap
                    // goes into the shape: `aggregate([…]).limit(5)` reads at most five rows from
                    // the cursor.
                    request.shape = Shape::cursor(*n);
                } else {
                    throw notAfter;
                }
            } else if (p == u"toArray" || p == u"pretty") {
                // no change
            } else if (p == u"count" || p == u"itcount") {
                if (!isFind) {
                    throw fail(p + QStringLiteral("() works on find(…)"));
                }
                // An alias of the command that is replaced below, not a copy. The new document is
                // built completely before the assignment, so reading from it there is fine, but
                // `find`, `filter`, `skip` and `limit` must not be used after that as parts of the
                // old command.
                const BSONDocument& find = request.command;
                const BSONValue* filter = find.value("filter");
                BSONArray pipeline{BSONDocument{{"$match", filter ? *filter : BSONDocument{}}}};
                // Takes over the skip and limit chained so far, in the order a find applies them,
                // whichever was written first. `find().limit(10).skip(5)` on 12 documents counts
                // 7.
                if (const BSONValue* skip = find.value("skip")) {
                    pipeline.push_back(BSONDocument{{"$skip", *skip}});
                }
                if (const BSONValue* limit = find.value("limit")) {
                    pipeline.push_back(BSONDocument{{"$limit", *limit}});
                }
                pipeline.push_back(BSONDocument{{"$count", "n"}});
                request.command = BSONDocument{{"aggregate", *find.value("find")},
                                               {"pipeline", std::move(pipeline)},
                                               {"cursor", BSONDocument{}}};
                request.shape = Shape::value("n", "count");
                request.isWrite = false;
            } else if (p == u"explain") {
                // A copy, because the command is about to be wrapped in a new one. `singleBatch`,
                // which `findOne` sets, is taken out of the copy before it is explained; the limit
                // of 1 stays and so shows in the plan.
                BSONDocument inner = request.command;
                inner.removeValue("singleBatch");
                // An argument that isn't a string, or none at all, gives "queryPlanner", the level
                // that reports the chosen plan without running it.
                const BSONValue verbosity = f && f->is(BSONValue::Kind::string)
                                                ? *f
                                                : BSONValue(QStringLiteral("queryPlanner"));
                request.command =
                    BSONDocument{{"explain", std::move(inner)}, {"verbosity", verbosity}};
                // The reply is now a plan instead of rows or a count, whatever shape the explained
                // method had chosen. The write flag is cleared as well, since explaining a write
                // doesn't apply it.
                request.shape = Shape::reply();
                request.isWrite = false;
            } else {
                throw notAfter;
            }
        }
        return request;
    }

    // The only state shared by the methods. Its position is where parsing continues, so a method
    // must leave it directly behind what it has consumed.
    ShellParser m_parser;
};

} // namespace

namespace MongoShell {

// Returns the statements in the order of the text; an empty text, or one with only semicolons and
// comments, gives an empty vector. A ParseError from any statement passes through to the caller,
// who then gets none of the earlier ones either.
std::vector<Statement> parse(const QString& text) {
    return ScriptParser(text).script();
}

} // namespace MongoShell

// Covers the same fields as the defaulted `operator==`, so equal shapes hash alike; a field added
// to Shape belongs here too. `has_value()` is mixed in because -1 stands in for a missing limit
// and would otherwise hash like a real limit of -1.
size_t qHash(const MongoRequest::Shape& shape, size_t seed) {
    return qHashMulti(seed, int(shape.kind), shape.limit.value_or(-1), shape.limit.has_value(),
                      shape.path, shape.name, shape.tag);
}

// An absent database and an empty name are unequal requests, so the presence of both optional
// strings is hashed next to their text.
size_t qHash(const MongoRequest& request, size_t seed) {
    return qHashMulti(seed, request.database.value_or(QString()), request.database.has_value(),
                      request.command, request.shape, request.isWrite,
                      request.switchTo.value_or(QString()), request.switchTo.has_value());
}

// The text range takes part, so the same request written twice in one script is hashed with
// different positions.
size_t qHash(const MongoShell::Statement& statement, size_t seed) {
    return qHashMulti(seed, statement.request, statement.start, statement.end);
}

} // namespace velto
