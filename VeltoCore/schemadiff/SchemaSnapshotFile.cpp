// The snapshot file: writing with our own member order, strict reading.

#include "VeltoCore/schemadiff/SchemaSnapshot.h"

#include "platform/FileNames.h"
#include "platform/LocalFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace velto {

namespace {

using J = nlohmann::json;

// A file bigger than this is no snapshot we wrote; refused before it is read into memory.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;

// The file's text, written straight out: a big snapshot is millions of values, and a JSON
// document built first would cost more than reading the catalog. Each writer below names its
// members in the file's order (case-insensitive, digit runs by value), which a test checks.
class Writer {
public:
    // encodeFile reserves room here, appends the final newline and copies the result out. Text
    // appended directly bypasses the comma and indent state kept below, so anything that goes
    // between members has to pass through the methods.
    std::string out;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // The name is copied without escaping, so it must be a plain literal with no quote, backslash
    // or control character. Names that come from a database use the QString overload, which
    // escapes them.
    void key(const char* name) {
        element();
        out += '"';
        out += name;
        out += "\": ";
        // Tells the next element() call that a value is due on this line. Each key must be
        // followed by exactly one value, null or opened container; a second key would otherwise be
        // taken for that value and lose its comma and indent.
        pendingValue_ = true;
    }
    void key(const QString& name) {
        element();
        string(name);
        out += ": ";
        pendingValue_ = true;
    }

    void value(const QString& text) {
        element();
        string(text);
    }
    void value(bool flag) {
        element();
        out += flag ? "true" : "false";
    }
    void value(int64_t number) {
        element();
        out += std::to_string(number);
    }
    void null() {
        element();
        out += "null";
    }

    void member(const char* name, const QString& text) {
        key(name);
        value(text);
    }
    // An integer passed to member would convert to bool and land here, printing true or false.
    // That is why encodeFile writes serverVersion through key and value instead.
    void member(const char* name, bool flag) {
        key(name);
        value(flag);
    }
    // Absent optionals are left out, never written as null.
    void member(const char* name, const std::optional<QString>& text) {
        if (text) {
            member(name, *text);
        }
    }
    // An empty list is still written, as [], because the reader calls required() on list members
    // and refuses a file that lacks one.
    void member(const char* name, const QStringList& texts) {
        key(name);
        beginArray();
        for (const QString& text : texts) {
            value(text);
        }
        endArray();
    }
    // Each inner list becomes an array of its own, so the grouping survives the round trip through
    // textLists.
    void member(const char* name, const QList<QStringList>& lists) {
        key(name);
        beginArray();
        for (const QStringList& list : lists) {
            beginArray();
            for (const QString& text : list) {
                value(text);
            }
            endArray();
        }
        endArray();
    }

private:
    // Number of containers now open; it decides the indent, two spaces for each level.
    int depth_ = 0;
    // True while the innermost open container has no element yet. One flag serves all levels: open
    // sets it to true for the new container, and close sets it to false because the container just
    // closed is itself an element of its parent.
    bool first_ = true;
    bool pendingValue_ = false;

    // Before a member or element: the comma and line of the one before, then the indent.
    void element() {
        if (pendingValue_) {
            pendingValue_ = false; // a member's value follows its key on the same line
            return;
        }
        // Worked through for an object with members a and b: after the opening brace first_ is
        // true, so a gets a line break but no comma; b then finds first_ false and gets a comma, a
        // line break and two spaces. At depth 0 there is no line break, so the file starts
        // directly with its brace.
        if (!first_) {
            out += ',';
        }
        if (depth_ > 0) {
            newline();
        }
        first_ = false;
    }
    void open(char bracket) {
        // Runs before the depth changes, so the bracket is placed as an element of the parent, or
        // straight after the key when a value is pending.
        element();
        out += bracket;
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        // Lowered before the line break so that the closing bracket lines up with the line that
        // opened the container. An empty container skips the break and comes out as [] or {}.
        --depth_;
        if (!first_) {
            newline();
        }
        out += bracket;
        first_ = false;
    }
    void newline() {
        out += '\n';
        out.append(size_t(depth_) * 2, ' ');
    }
    // Writes a quoted JSON string. Bytes outside ASCII pass through as UTF-8; only the quote, the
    // backslash and control characters below 0x20 are escaped.
    void string(const QString& text) {
        static const char hex[] = "0123456789abcdef";
        const QByteArray utf8 = text.toUtf8();
        out += '"';
        for (const char c : utf8) {
            // char may be signed, in which case the bytes of a multibyte character would be
            // negative and pass the test for control characters below. The unsigned copy keeps
            // them out of it.
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0xF];
                } else {
                    out += c;
                }
            }
        }
        out += '"';
    }
};

// The member names in these write functions are the contract with the matching reader further
// down, here extensionOf. A renamed or dropped member has to change in both places, or files
// already saved stop loading.
void write(Writer& w, const SchemaSnapshot::Extension& e) {
    w.beginObject();
    w.member("name", e.name);
    w.member("schema", e.schema);
    w.member("version", e.version);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::UserType& t) {
    w.beginObject();
    w.member("attributes", t.attributes);
    w.member("baseType", t.baseType);
    w.member("checks", t.checks);
    w.member("comment", t.comment);
    w.member("defaultExpression", t.defaultExpression);
    w.member("kind", UserTypeKinds::rawText(t.kind));
    w.member("labels", t.labels);
    w.member("name", t.name);
    w.member("notNull", t.notNull);
    w.member("schema", t.schema);
    w.endObject();
}

// The numeric settings of a sequence travel as JSON strings. sequenceOf reads them with text(), so
// a bare JSON number in their place is refused.
void write(Writer& w, const SchemaSnapshot::Sequence& s) {
    w.beginObject();
    w.member("cache", s.cache);
    w.member("comment", s.comment);
    w.member("cycles", s.cycles);
    w.member("increment", s.increment);
    w.member("maximum", s.maximum);
    w.member("minimum", s.minimum);
    w.member("name", s.name);
    w.member("ownedBy", s.ownedBy);
    w.member("schema", s.schema);
    w.member("start", s.start);
    w.member("type", s.type);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::Column& c) {
    w.beginObject();
    w.member("collation", c.collation);
    w.member("comment", c.comment);
    w.member("defaultExpression", c.defaultExpression);
    // A column that isn't generated has no such member at all, and columnOf takes its absence to
    // mean the same. The identity member works alike.
    if (c.generated) {
        w.member("generated", ColumnGenerations::letter(*c.generated));
    }
    if (c.identity) {
        w.member("identity", ColumnIdentities::letter(*c.identity));
    }
    w.member("name", c.name);
    w.member("notNull", c.notNull);
    w.member("type", c.type);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::Constraint& c) {
    w.beginObject();
    w.member("definition", c.definition);
    w.member("kind", ConstraintKinds::letter(c.kind));
    w.member("name", c.name);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::Index& i) {
    w.beginObject();
    w.member("definition", i.definition);
    w.member("name", i.name);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::Trigger& t) {
    w.beginObject();
    w.member("definition", t.definition);
    w.member("enabled", t.enabled);
    w.member("name", t.name);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::Policy& p) {
    w.beginObject();
    w.member("command", p.command);
    w.member("name", p.name);
    w.member("permissive", p.permissive);
    w.member("roles", p.roles);
    // The field carries an underscore because using is a C++ keyword; the file has the plain word.
    w.member("using", p.using_);
    w.member("withCheck", p.withCheck);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::Table& t);
void write(Writer& w, const SchemaSnapshot::Function& f);

// Writes an array member by calling the write overload for the element type. An empty list still
// yields the member, which listOf requires.
template <typename T>
void writeList(Writer& w, const char* name, const QList<T>& values) {
    w.key(name);
    w.beginArray();
    for (const T& value : values) {
        write(w, value);
    }
    w.endArray();
}

// Lists and plain members are interleaved because the order goes by name alone: partitionBound,
// partitionKey and partitionOf are decided by B, K and O, and policies follows them. A new member
// goes where fileKeyLess puts it, not at the end.
void write(Writer& w, const SchemaSnapshot::Table& t) {
    w.beginObject();
    writeList(w, "columns", t.columns);
    w.member("comment", t.comment);
    writeList(w, "constraints", t.constraints);
    w.member("dependsOn", t.dependsOn);
    w.member("forceRowSecurity", t.forceRowSecurity);
    writeList(w, "indexes", t.indexes);
    w.member("kind", TableKinds::rawText(t.kind));
    w.member("locked", t.locked);
    w.member("name", t.name);
    w.member("options", t.options);
    w.member("partitionBound", t.partitionBound);
    w.member("partitionKey", t.partitionKey);
    w.member("partitionOf", t.partitionOf);
    writeList(w, "policies", t.policies);
    w.member("rowSecurity", t.rowSecurity);
    w.member("schema", t.schema);
    writeList(w, "triggers", t.triggers);
    w.member("unlogged", t.unlogged);
    w.member("viewDefinition", t.viewDefinition);
    w.endObject();
}

void write(Writer& w, const SchemaSnapshot::Function& f) {
    w.beginObject();
    w.member("arguments", f.arguments);
    w.member("comment", f.comment);
    w.member("definition", f.definition);
    w.member("isProcedure", f.isProcedure);
    w.member("name", f.name);
    w.member("result", f.result);
    w.member("schema", f.schema);
    w.endObject();
}

// Reading. Any departure from the format throws Unreadable, which the caller turns into
// the one message the user sees.
struct Unreadable {};

// Looks a member up by name, so the order of members in a file has no effect on reading. The
// pointer leads into the parsed document and is valid only as long as that document is.
const J* member(const J& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A member holding null counts as missing, so null can't stand in for a text, flag or list.
const J& required(const J& object, const char* name) {
    const J* value = member(object, name);
    if (!value || value->is_null()) {
        throw Unreadable{};
    }
    return *value;
}

QString textOf(const J& value) {
    if (!value.is_string()) {
        throw Unreadable{};
    }
    // get_ref reads the string in place, which spares one copy of what may be a long definition;
    // the QString then holds its own UTF-16 copy.
    return QString::fromStdString(value.get_ref<const std::string&>());
}

QString text(const J& object, const char* name) {
    return textOf(required(object, name));
}

// Absent and null both give an empty optional, although the writer only ever leaves the member
// out. A value of another type still throws, so a damaged member isn't mistaken for an absent one.
std::optional<QString> optionalText(const J& object, const char* name) {
    const J* value = member(object, name);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return textOf(*value);
}

// Takes only JSON true or false; 0, 1 or the text "true" throws.
bool boolean(const J& object, const char* name) {
    const J& value = required(object, name);
    if (!value.is_boolean()) {
        throw Unreadable{};
    }
    return value.get<bool>();
}

const J& array(const J& object, const char* name) {
    const J& value = required(object, name);
    if (!value.is_array()) {
        throw Unreadable{};
    }
    return value;
}

// Works on an array already found, so it serves both a list member and the inner lists of
// textLists. One element that isn't a string, null included, rejects the whole list.
QStringList texts(const J& value) {
    if (!value.is_array()) {
        throw Unreadable{};
    }
    QStringList list;
    list.reserve(qsizetype(value.size()));
    for (const J& element : value) {
        list.append(textOf(element));
    }
    return list;
}

QStringList texts(const J& object, const char* name) {
    return texts(required(object, name));
}

QList<QStringList> textLists(const J& object, const char* name) {
    QList<QStringList> lists;
    for (const J& element : array(object, name)) {
        lists.append(texts(element));
    }
    return lists;
}

// Checks that each element is an object before handing it to decode, so the decoders can look up
// members straight away. Order and duplicates are kept as they stand in the file.
template <typename T, typename Decode>
QList<T> listOf(const J& object, const char* name, Decode decode) {
    const J& values = array(object, name);
    QList<T> list;
    list.reserve(qsizetype(values.size()));
    for (const J& value : values) {
        if (!value.is_object()) {
            throw Unreadable{};
        }
        list.append(decode(value));
    }
    return list;
}

// Unwraps the result of looking up a kind or letter. A word the enum's table doesn't know throws
// instead of falling back to a default, so a file with an unknown kind is refused as a whole.
template <typename T>
T known(const std::optional<T>& value) {
    if (!value) {
        throw Unreadable{};
    }
    return *value;
}

SchemaSnapshot::Extension extensionOf(const J& o) {
    SchemaSnapshot::Extension e;
    e.name = text(o, "name");
    e.version = text(o, "version");
    e.schema = text(o, "schema");
    return e;
}

// Lists and flags are required for every kind of type, even where they are empty, because the
// writer puts them out regardless of kind. Only the base type, default and comment may be absent.
SchemaSnapshot::UserType typeOf(const J& o) {
    SchemaSnapshot::UserType t;
    t.schema = text(o, "schema");
    t.name = text(o, "name");
    t.kind = known(UserTypeKinds::fromRawText(text(o, "kind")));
    t.labels = texts(o, "labels");
    t.baseType = optionalText(o, "baseType");
    t.notNull = boolean(o, "notNull");
    t.defaultExpression = optionalText(o, "defaultExpression");
    t.checks = textLists(o, "checks");
    t.attributes = textLists(o, "attributes");
    t.comment = optionalText(o, "comment");
    return t;
}

SchemaSnapshot::Sequence sequenceOf(const J& o) {
    SchemaSnapshot::Sequence s;
    s.schema = text(o, "schema");
    s.name = text(o, "name");
    s.type = text(o, "type");
    s.start = text(o, "start");
    s.increment = text(o, "increment");
    s.minimum = text(o, "minimum");
    s.maximum = text(o, "maximum");
    s.cache = text(o, "cache");
    s.cycles = boolean(o, "cycles");
    s.ownedBy = optionalText(o, "ownedBy");
    s.comment = optionalText(o, "comment");
    return s;
}

SchemaSnapshot::Column columnOf(const J& o) {
    SchemaSnapshot::Column c;
    c.name = text(o, "name");
    c.type = text(o, "type");
    c.notNull = boolean(o, "notNull");
    c.defaultExpression = optionalText(o, "defaultExpression");
    // Two steps with different outcomes: no member leaves the field empty, while a member with an
    // unknown letter throws.
    if (const auto identity = optionalText(o, "identity")) {
        c.identity = known(ColumnIdentities::fromLetter(*identity));
    }
    if (const auto generated = optionalText(o, "generated")) {
        c.generated = known(ColumnGenerations::fromLetter(*generated));
    }
    c.collation = optionalText(o, "collation");
    c.comment = optionalText(o, "comment");
    return c;
}

SchemaSnapshot::Constraint constraintOf(const J& o) {
    SchemaSnapshot::Constraint c;
    c.name = text(o, "name");
    // Constraint kinds are stored as a letter, while the kinds of tables and types are stored as
    // raw text; the two lookups aren't interchangeable.
    c.kind = known(ConstraintKinds::fromLetter(text(o, "kind")));
    c.definition = text(o, "definition");
    return c;
}

SchemaSnapshot::Index indexOf(const J& o) {
    SchemaSnapshot::Index i;
    i.name = text(o, "name");
    i.definition = text(o, "definition");
    return i;
}

SchemaSnapshot::Trigger triggerOf(const J& o) {
    SchemaSnapshot::Trigger t;
    t.name = text(o, "name");
    t.definition = text(o, "definition");
    t.enabled = boolean(o, "enabled");
    return t;
}

SchemaSnapshot::Policy policyOf(const J& o) {
    SchemaSnapshot::Policy p;
    p.name = text(o, "name");
    p.command = text(o, "command");
    p.permissive = boolean(o, "permissive");
    p.roles = texts(o, "roles");
    p.using_ = optionalText(o, "using");
    p.withCheck = optionalText(o, "withCheck");
    return p;
}

// An error in any nested column, index or policy throws through this function and ends the whole
// read, so there is never a table with some of its parts missing.
SchemaSnapshot::Table tableOf(const J& o) {
    SchemaSnapshot::Table t;
    t.schema = text(o, "schema");
    t.name = text(o, "name");
    t.kind = known(TableKinds::fromRawText(text(o, "kind")));
    t.unlogged = boolean(o, "unlogged");
    t.columns = listOf<SchemaSnapshot::Column>(o, "columns", columnOf);
    t.constraints = listOf<SchemaSnapshot::Constraint>(o, "constraints", constraintOf);
    t.indexes = listOf<SchemaSnapshot::Index>(o, "indexes", indexOf);
    t.triggers = listOf<SchemaSnapshot::Trigger>(o, "triggers", triggerOf);
    t.policies = listOf<SchemaSnapshot::Policy>(o, "policies", policyOf);
    t.rowSecurity = boolean(o, "rowSecurity");
    t.forceRowSecurity = boolean(o, "forceRowSecurity");
    t.partitionKey = optionalText(o, "partitionKey");
    t.partitionOf = optionalText(o, "partitionOf");
    t.partitionBound = optionalText(o, "partitionBound");
    t.viewDefinition = optionalText(o, "viewDefinition");
    t.options = texts(o, "options");
    t.comment = optionalText(o, "comment");
    t.locked = boolean(o, "locked");
    t.dependsOn = texts(o, "dependsOn");
    return t;
}

SchemaSnapshot::Function functionOf(const J& o) {
    SchemaSnapshot::Function f;
    f.schema = text(o, "schema");
    f.name = text(o, "name");
    f.arguments = text(o, "arguments");
    f.isProcedure = boolean(o, "isProcedure");
    f.result = optionalText(o, "result");
    f.definition = text(o, "definition");
    f.comment = optionalText(o, "comment");
    return f;
}

// Turns the stored time into UTC. The pattern checks the shape first, since Qt's ISO parser also
// takes other forms, and the parser then checks the values: 30 February fits the pattern but gives
// an invalid date and throws.
QDateTime instantOf(const QString& text) {
    // RFC 3339: the writer's whole-second Z form, and also a fraction or an offset.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch()) {
        throw Unreadable{};
    }
    QString iso = text;
    // Qt reads at most milliseconds.
    static const QRegularExpression longFraction(QStringLiteral(R"((\.\d{3})\d+)"));
    // Cuts the extra digits without rounding: .1239567 becomes .123. Fractions of up to three
    // digits don't match and stay as they are.
    iso.replace(longFraction, QStringLiteral("\\1"));
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid()) {
        throw Unreadable{};
    }
    // An offset is folded into the time here: 12:00:00+02:00 becomes 10:00:00 UTC.
    return at.toUTC();
}

// Builds the snapshot from the top-level object, copying everything out, so the result doesn't
// depend on the parsed document afterwards.
SchemaSnapshot snapshotOf(const J& o) {
    if (!o.is_object()) {
        throw Unreadable{};
    }
    SchemaSnapshot s;
    const J& version = required(o, "serverVersion");
    // A number with a fraction or exponent is parsed as floating point and refused here, as is an
    // integer too big for 64 bits, which the library also turns into a float.
    if (!version.is_number_integer()) {
        throw Unreadable{};
    }
    // The library keeps non-negative integers as unsigned. One above INT64_MAX, such as
    // 9223372036854775808, would turn negative in the conversion below, so it is refused first.
    if (version.is_number_unsigned() && version.get<uint64_t>() > uint64_t(INT64_MAX)) {
        throw Unreadable{};
    }
    s.serverVersion = version.get<int64_t>();
    s.database = text(o, "database");
    s.takenAt = instantOf(text(o, "takenAt"));
    const J& schemas = required(o, "schemas");
    if (!schemas.is_object()) {
        throw Unreadable{};
    }
    for (auto it = schemas.begin(); it != schemas.end(); ++it) {
        std::optional<QString> comment;
        // Here null is a legitimate value: the schema exists and has no comment. The entry is
        // inserted either way, so the schema's name isn't lost.
        if (!it.value().is_null()) {
            comment = textOf(it.value());
        }
        s.schemas.insert(QString::fromStdString(it.key()), comment);
    }
    s.extensions = listOf<SchemaSnapshot::Extension>(o, "extensions", extensionOf);
    s.types = listOf<SchemaSnapshot::UserType>(o, "types", typeOf);
    s.sequences = listOf<SchemaSnapshot::Sequence>(o, "sequences", sequenceOf);
    s.tables = listOf<SchemaSnapshot::Table>(o, "tables", tableOf);
    s.functions = listOf<SchemaSnapshot::Function>(o, "functions", functionOf);
    return s;
}

} // namespace

// Orders names for the file: case is ignored and runs of ASCII digits compare as numbers, so a2
// comes before a10. The position in each string moves separately, because equal numbers may differ
// in length, as 007 and 7 do.
bool SchemaSnapshot::fileKeyLess(const QString& a, const QString& b) {
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        const QChar x = a[i];
        const QChar y = b[j];
        // Both sides must be at an ASCII digit. isDigit also accepts digits of other scripts,
        // which the loops below wouldn't step over; those are compared as ordinary characters.
        if (x.isDigit() && y.isDigit() && x.unicode() < 0x80 && y.unicode() < 0x80) {
            // Compare the two runs of digits by value: leading zeros aside, the longer run is
            // the bigger number, and runs of one length compare digit by digit.
            qsizetype ei = i;
            while (ei < n && a[ei].unicode() >= '0' && a[ei].unicode() <= '9') {
                ++ei;
            }
            qsizetype ej = j;
            while (ej < m && b[ej].unicode() >= '0' && b[ej].unicode() <= '9') {
                ++ej;
            }
            qsizetype si = i;
            // Stops one short of the end so that a run of zeros keeps its last digit: 000 is
            // compared as 0.
            while (si + 1 < ei && a[si] == u'0') {
                ++si;
            }
            qsizetype sj = j;
            while (sj + 1 < ej && b[sj] == u'0') {
                ++sj;
            }
            // For a2 and a10 the runs are 1 and 2 digits long, so a2 is less without comparing
            // digits. Comparing lengths and text instead of converting to a number means that a
            // run of any length can't overflow.
            if (ei - si != ej - sj) {
                return ei - si < ej - sj;
            }
            const int order =
                QStringView(a).sliced(si, ei - si).compare(QStringView(b).sliced(sj, ej - sj));
            if (order != 0) {
                return order < 0;
            }
            // Equal values such as 007 and 7: both positions jump past their whole run, zeros
            // included, and the comparison goes on with what follows.
            i = ei;
            j = ej;
            continue;
        }
        const char32_t fx = x.toCaseFolded().unicode();
        const char32_t fy = y.toCaseFolded().unicode();
        if (fx != fy) {
            return fx < fy;
        }
        ++i;
        ++j;
    }
    if ((i < n) != (j < m)) {
        return j < m; // the shorter is first
    }
    // Equal under the rule ("a1" and "A01"): the plain order keeps the sort stable.
    return a < b;
}

// Produces the complete file text in memory. The members follow the order of fileKeyLess, so two
// snapshots with the same content in the same list order give the same bytes apart from the time
// taken.
QByteArray SchemaSnapshot::encodeFile() const {
    Writer w;
    // A rough guess to save regrowing the buffer: 10 tables and 20 functions reserve 40960 + 20480
    // + 4096 = 65536 bytes. A wrong guess costs only time or memory, since the string still grows
    // as needed.
    w.out.reserve(size_t(tables.size()) * 4096 + size_t(functions.size()) * 1024 + 4096);
    w.beginObject();
    w.member("database", database);
    writeList(w, "extensions", extensions);
    writeList(w, "functions", functions);
    // The schema names are members too, in the same order.
    QStringList names = schemas.keys();
    // The container's own key order isn't the file's order, so the names are sorted again by the
    // file's rule.
    std::stable_sort(names.begin(), names.end(), fileKeyLess);
    w.key("schemas");
    w.beginObject();
    for (const QString& name : names) {
        // Schema names come from the database and may hold quotes or backslashes; this overload
        // escapes them.
        w.key(name);
        // A schema without a comment is written with null, unlike absent optional fields.
        if (const std::optional<QString>& comment = schemas.value(name)) {
            w.value(*comment);
        } else {
            w.null();
        }
    }
    w.endObject();
    writeList(w, "sequences", sequences);
    w.key("serverVersion");
    w.value(serverVersion);
    writeList(w, "tables", tables);
    // Whole seconds: a fraction is dropped, not rounded.
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(takenAt.toSecsSinceEpoch(), Qt::UTC);
    // A UTC time in this format ends in Z, which is the form instantOf expects.
    w.member("takenAt", whole.toString(Qt::ISODate));
    writeList(w, "types", types);
    w.endObject();
    w.out += '\n';
    return QByteArray(w.out.data(), qsizetype(w.out.size()));
}

namespace {

// What a file's document would cost in memory, counted before it is built: the parsed tree
// and the snapshot made from it take some thirty times the file's size, so a file under the
// size cap could still need many gigabytes. The figures are a value's place in the tree and
// the snapshot, and a text's copies (UTF-8 in the tree, UTF-16 in the snapshot).
class DecodeCost : public nlohmann::json_sax<J> {
public:
    // The budget is in bytes. Spending exactly all of it is allowed; only going below zero is
    // over.
    explicit DecodeCost(int64_t budget) : m_left(budget) {}
    // Tells the two reasons for a stopped parse apart: it is set when the budget ran out and stays
    // false on malformed JSON.
    bool overBudget = false;

    bool null() override { return spend(64); }
    bool boolean(bool) override { return spend(64); }
    bool number_integer(number_integer_t) override { return spend(64); }
    bool number_unsigned(number_unsigned_t) override { return spend(64); }
    bool number_float(number_float_t, const string_t&) override { return spend(64); }
    // The factor 4 covers the copies of the text. The object {"name":"a"} costs 96 for itself, 128
    // + 16 for the key and 64 + 4 for the value, 308 in all.
    bool string(string_t& text) override { return spend(64 + 4 * int64_t(text.size())); }
    bool binary(binary_t& bytes) override { return spend(64 + int64_t(bytes.size())); }
    bool start_object(std::size_t) override { return spend(96); }
    bool key(string_t& text) override { return spend(128 + 4 * int64_t(text.size())); }
    // Costs nothing, as the container was charged in full when it started.
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return spend(64); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Returning false makes the parser stop at once, so an oversized file is given up at the value
    // that breaks the budget and not read to its end.
    bool spend(int64_t bytes) {
        m_left -= bytes;
        overBudget = m_left < 0;
        return !overBudget;
    }
    int64_t m_left;
};

// 2 GB, 8 MB: whole units of a cap.
QString sizeText(int64_t bytes) {
    return bytes % (int64_t(1) << 30) == 0 ? QString::number(bytes >> 30) + QStringLiteral(" GB")
                                           : QString::number(bytes >> 20) + QStringLiteral(" MB");
}

// Builds the error and leaves the throw to the caller. The reason goes in without a full stop,
// because one is added here.
PGError tooLargeFileError(const QString& fileName, const QString& why) {
    return PGError(PGError::Kind::internal, QStringLiteral("“") + fileName +
                                                QStringLiteral("” is too large to read: ") + why +
                                                u'.');
}

} // namespace

// Reads the data twice: a first pass that only counts the cost and builds nothing, then the real
// parse once the count has stayed within budget. The second pass must not move ahead of the
// checks, or the memory would be taken before it could be refused.
SchemaSnapshot SchemaSnapshot::decodeFile(const QByteArray& data, const QString& fileName,
                                          int64_t budget) {
    DecodeCost cost(budget);
    const bool counted = J::sax_parse(data.constBegin(), data.constEnd(), &cost);
    // Tested before counted, because running over budget also makes sax_parse return false; the
    // other way round, a large but valid snapshot would be reported as not being one.
    if (cost.overBudget) {
        throw tooLargeFileError(fileName, QStringLiteral("it would take more than ") +
                                              sizeText(budget) + QStringLiteral(" of memory"));
    }
    if (!counted) {
        throw unreadableFileError(fileName);
    }
    const J parsed = J::parse(data.constBegin(), data.constEnd(), nullptr,
                              /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        throw unreadableFileError(fileName);
    }
    try {
        return snapshotOf(parsed);
    } catch (const Unreadable&) {
        // Unreadable has no message and is private to this file, so it is turned into a PGError
        // before it can leave. The library's own exceptions get the same treatment below.
        throw unreadableFileError(fileName);
    } catch (const nlohmann::json::exception&) {
        throw unreadableFileError(fileName);
    }
}

// Encodes everything before the file is opened. QSaveFile writes to a temporary file and replaces
// the target only on commit, so a failure at any step leaves an existing snapshot as it was.
void SchemaSnapshot::writeFile(const QString& path) const {
    const QByteArray data = encodeFile();
    QSaveFile file(path);
    // The steps run left to right and stop at the first failure. A short write counts as one, so
    // commit isn't reached with incomplete data.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        throw PGError(PGError::Kind::internal, file.errorString());
    }
}

SchemaSnapshot SchemaSnapshot::readFile(const QString& path) {
    // Only the file's name, without its folder, appears in the messages.
    const QString name = QFileInfo(path).fileName();
    // Opened without blocking and read only when regular: a FIFO chosen as a snapshot held a
    // pool thread for good.
    const LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    if (read.outcome == LocalFile::Outcome::tooLarge) {
        // By its size, before a byte is read: a 1.5 GB file was read up to the cap first.
        throw tooLargeFileError(name,
                                QStringLiteral("it is larger than ") + sizeText(kMaxFileBytes));
    }
    // Any other failure to read gives the same message as a file with the wrong content. The size
    // case has to be handled before this, or its own message would be lost.
    if (read.outcome != LocalFile::Outcome::ok) {
        throw unreadableFileError(name);
    }
    return decodeFile(read.bytes, name);
}

// The date is the UTC one, in line with takenAt in the file, so late in the evening west of
// Greenwich the name carries the next day's date.
QString SchemaSnapshot::suggestedFileName(const QString& displayName, const QDateTime& now) {
    return FileNames::safeFileName(displayName, u' ' + now.toUTC().date().toString(Qt::ISODate) +
                                                    QStringLiteral(".json"));
}

// The one message for malformed JSON, a wrong structure and a file that couldn't be read. It
// returns the error, and the caller throws it.
PGError SchemaSnapshot::unreadableFileError(const QString& fileName) {
    return PGError(PGError::Kind::internal,
                   QStringLiteral("“") + fileName +
                       QStringLiteral("” isn’t a schema snapshot saved by Velto."));
}

} // namespace velto
