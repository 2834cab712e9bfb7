// The snapshot file: writing with our own member order, strict reading.

#include "VeltoCore/schemadiff/SchemaSnapshot.h"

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

using OJ = nlohmann::ordered_json;
using J = nlohmann::json;

// A file bigger than this is no snapshot we wrote; refused before it is read into memory.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// One object's members, written in the file's order whatever order they were added in.
class Members {
public:
    void add(const char* name, OJ value) {
        items_.emplace_back(QString::fromLatin1(name), std::move(value));
    }
    void add(const char* name, const QString& text) { add(name, OJ(utf8(text))); }
    void add(const char* name, bool value) { add(name, OJ(value)); }
    void add(const char* name, const QStringList& texts) {
        OJ array = OJ::array();
        for (const QString& text : texts) {
            array.push_back(utf8(text));
        }
        add(name, std::move(array));
    }
    void add(const char* name, const QList<QStringList>& lists) {
        OJ array = OJ::array();
        for (const QStringList& list : lists) {
            OJ inner = OJ::array();
            for (const QString& text : list) {
                inner.push_back(utf8(text));
            }
            array.push_back(std::move(inner));
        }
        add(name, std::move(array));
    }
    // Absent optionals are left out, never written as null.
    void addOptional(const char* name, const std::optional<QString>& text) {
        if (text) {
            add(name, *text);
        }
    }
    void addKey(QString name, OJ value) { items_.emplace_back(std::move(name), std::move(value)); }

    OJ build() {
        std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
            return SchemaSnapshot::fileKeyLess(a.first, b.first);
        });
        OJ object = OJ::object();
        for (auto& [name, value] : items_) {
            object[utf8(name)] = std::move(value);
        }
        return object;
    }

private:
    std::vector<std::pair<QString, OJ>> items_;
};

template <typename T, typename Encode>
OJ arrayOf(const QList<T>& values, Encode encode) {
    OJ array = OJ::array();
    for (const T& value : values) {
        array.push_back(encode(value));
    }
    return array;
}

OJ encode(const SchemaSnapshot::Extension& e) {
    Members m;
    m.add("name", e.name);
    m.add("version", e.version);
    m.add("schema", e.schema);
    return m.build();
}

OJ encode(const SchemaSnapshot::UserType& t) {
    Members m;
    m.add("schema", t.schema);
    m.add("name", t.name);
    m.add("kind", UserTypeKinds::rawText(t.kind));
    m.add("labels", t.labels);
    m.addOptional("baseType", t.baseType);
    m.add("notNull", t.notNull);
    m.addOptional("defaultExpression", t.defaultExpression);
    m.add("checks", t.checks);
    m.add("attributes", t.attributes);
    m.addOptional("comment", t.comment);
    return m.build();
}

OJ encode(const SchemaSnapshot::Sequence& s) {
    Members m;
    m.add("schema", s.schema);
    m.add("name", s.name);
    m.add("type", s.type);
    m.add("start", s.start);
    m.add("increment", s.increment);
    m.add("minimum", s.minimum);
    m.add("maximum", s.maximum);
    m.add("cache", s.cache);
    m.add("cycles", s.cycles);
    m.addOptional("ownedBy", s.ownedBy);
    m.addOptional("comment", s.comment);
    return m.build();
}

OJ encode(const SchemaSnapshot::Column& c) {
    Members m;
    m.add("name", c.name);
    m.add("type", c.type);
    m.add("notNull", c.notNull);
    m.addOptional("defaultExpression", c.defaultExpression);
    if (c.identity) {
        m.add("identity", ColumnIdentities::letter(*c.identity));
    }
    if (c.generated) {
        m.add("generated", ColumnGenerations::letter(*c.generated));
    }
    m.addOptional("collation", c.collation);
    m.addOptional("comment", c.comment);
    return m.build();
}

OJ encode(const SchemaSnapshot::Constraint& c) {
    Members m;
    m.add("name", c.name);
    m.add("kind", ConstraintKinds::letter(c.kind));
    m.add("definition", c.definition);
    return m.build();
}

OJ encode(const SchemaSnapshot::Index& i) {
    Members m;
    m.add("name", i.name);
    m.add("definition", i.definition);
    return m.build();
}

OJ encode(const SchemaSnapshot::Trigger& t) {
    Members m;
    m.add("name", t.name);
    m.add("definition", t.definition);
    m.add("enabled", t.enabled);
    return m.build();
}

OJ encode(const SchemaSnapshot::Policy& p) {
    Members m;
    m.add("name", p.name);
    m.add("command", p.command);
    m.add("permissive", p.permissive);
    m.add("roles", p.roles);
    m.addOptional("using", p.using_);
    m.addOptional("withCheck", p.withCheck);
    return m.build();
}

OJ encode(const SchemaSnapshot::Table& t);
OJ encode(const SchemaSnapshot::Function& f);

template <typename T>
OJ encodeList(const QList<T>& values) {
    return arrayOf(values, [](const T& value) { return encode(value); });
}

OJ encode(const SchemaSnapshot::Table& t) {
    Members m;
    m.add("schema", t.schema);
    m.add("name", t.name);
    m.add("kind", TableKinds::rawText(t.kind));
    m.add("unlogged", t.unlogged);
    m.add("columns", encodeList(t.columns));
    m.add("constraints", encodeList(t.constraints));
    m.add("indexes", encodeList(t.indexes));
    m.add("triggers", encodeList(t.triggers));
    m.add("policies", encodeList(t.policies));
    m.add("rowSecurity", t.rowSecurity);
    m.add("forceRowSecurity", t.forceRowSecurity);
    m.addOptional("partitionKey", t.partitionKey);
    m.addOptional("partitionOf", t.partitionOf);
    m.addOptional("partitionBound", t.partitionBound);
    m.addOptional("viewDefinition", t.viewDefinition);
    m.add("options", t.options);
    m.addOptional("comment", t.comment);
    m.add("locked", t.locked);
    m.add("dependsOn", t.dependsOn);
    return m.build();
}

OJ encode(const SchemaSnapshot::Function& f) {
    Members m;
    m.add("schema", f.schema);
    m.add("name", f.name);
    m.add("arguments", f.arguments);
    m.add("isProcedure", f.isProcedure);
    m.addOptional("result", f.result);
    m.add("definition", f.definition);
    m.addOptional("comment", f.comment);
    return m.build();
}

// Reading. Any departure from the format throws Unreadable, which the caller turns into
// the one message the user sees.
struct Unreadable {};

const J* member(const J& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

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
    return QString::fromStdString(value.get_ref<const std::string&>());
}

QString text(const J& object, const char* name) {
    return textOf(required(object, name));
}

std::optional<QString> optionalText(const J& object, const char* name) {
    const J* value = member(object, name);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return textOf(*value);
}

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
    iso.replace(longFraction, QStringLiteral("\\1"));
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid()) {
        throw Unreadable{};
    }
    return at.toUTC();
}

SchemaSnapshot snapshotOf(const J& o) {
    if (!o.is_object()) {
        throw Unreadable{};
    }
    SchemaSnapshot s;
    const J& version = required(o, "serverVersion");
    if (!version.is_number_integer()) {
        throw Unreadable{};
    }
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

bool SchemaSnapshot::fileKeyLess(const QString& a, const QString& b) {
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        const QChar x = a[i];
        const QChar y = b[j];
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
            while (si + 1 < ei && a[si] == u'0') {
                ++si;
            }
            qsizetype sj = j;
            while (sj + 1 < ej && b[sj] == u'0') {
                ++sj;
            }
            if (ei - si != ej - sj) {
                return ei - si < ej - sj;
            }
            const int order =
                QStringView(a).sliced(si, ei - si).compare(QStringView(b).sliced(sj, ej - sj));
            if (order != 0) {
                return order < 0;
            }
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

QByteArray SchemaSnapshot::encodeFile() const {
    Members m;
    m.add("serverVersion", OJ(serverVersion));
    m.add("database", database);
    // Whole seconds: a fraction is dropped, not rounded.
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(takenAt.toSecsSinceEpoch(), Qt::UTC);
    m.add("takenAt", whole.toString(Qt::ISODate));
    Members schemaMembers;
    for (auto it = schemas.cbegin(); it != schemas.cend(); ++it) {
        // A schema without a comment is written with null, unlike absent optional fields.
        schemaMembers.addKey(it.key(), it.value() ? OJ(utf8(*it.value())) : OJ(nullptr));
    }
    m.add("schemas", schemaMembers.build());
    m.add("extensions", encodeList(extensions));
    m.add("types", encodeList(types));
    m.add("sequences", encodeList(sequences));
    m.add("tables", encodeList(tables));
    m.add("functions", encodeList(functions));
    const std::string text = m.build().dump(2) + '\n';
    return QByteArray(text.data(), qsizetype(text.size()));
}

SchemaSnapshot SchemaSnapshot::decodeFile(const QByteArray& data, const QString& fileName) {
    const J parsed = J::parse(data.constBegin(), data.constEnd(), nullptr,
                              /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        throw unreadableFileError(fileName);
    }
    try {
        return snapshotOf(parsed);
    } catch (const Unreadable&) {
        throw unreadableFileError(fileName);
    } catch (const nlohmann::json::exception&) {
        throw unreadableFileError(fileName);
    }
}

void SchemaSnapshot::writeFile(const QString& path) const {
    const QByteArray data = encodeFile();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        throw PGError(PGError::Kind::internal, file.errorString());
    }
}

SchemaSnapshot SchemaSnapshot::readFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        throw unreadableFileError(name);
    }
    const QByteArray data = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || data.size() > kMaxFileBytes) {
        throw unreadableFileError(name);
    }
    return decodeFile(data, name);
}

PGError SchemaSnapshot::unreadableFileError(const QString& fileName) {
    return PGError(PGError::Kind::internal,
                   QStringLiteral("“") + fileName +
                       QStringLiteral("” isn’t a schema snapshot saved by Velto."));
}

} // namespace velto
