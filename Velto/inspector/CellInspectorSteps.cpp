// The cell inspector's named steps: what the editor starts from, what the read-only view
// shows, the size in the header. Pure functions of the value, the format and the column.

#include "Velto/inspector/CellInspector.h"

#include "VeltoCore/valuetext/ValueFormatting.h"

#include "RedisClient/RedisCell.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace velto {

namespace {

// PostgreSQL's type OIDs. isJSONDraft compares them for a MySQL column as well, so columns of
// other engines are classed by these same numbers.
constexpr OID kBytea = 17;
constexpr OID kJSON = 114;
constexpr OID kXML = 142;
constexpr OID kJSONB = 3802;

QString indent() {
    return QStringLiteral("  ");
}

/// The first `limit` characters (code points) of the text; none when it has no more.
std::optional<QString> cutAfter(const QString& text, qsizetype limit) {
    // Every character is at least one UTF-16 unit, so a short text needs no walk.
    if (text.size() <= limit) {
        return std::nullopt;
    }
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The second half of a surrogate pair belongs to the character its first half already
        // counted, so a cut never splits a pair. With a limit of 1, an emoji followed by "a" is
        // cut at index 2, after both halves. A lone low surrogate counts as a character.
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) {
            continue;
        }
        // The cut waits until a character beyond the limit turns up, so a text of exactly the
        // limit comes back uncut.
        if (characters == limit) {
            return text.left(i);
        }
        ++characters;
    }
    // Reached when the extra units were only second halves: two emoji are 4 units, but with a
    // limit of 2 they stay whole.
    return std::nullopt;
}

// NULL has to be dealt with before this call, as displayText and editsAsText both do; here it
// would pass for its bare text.
QString wholeText(const EditValue& value) {
    return value.isDefault() ? QStringLiteral("DEFAULT") : value.text;
}

// An empty result means hexText did not take the text as it stands. displayText then encodes the
// bytes as \x digits and asks again.
std::optional<QString> hexDump(const QString& text) {
    return ValueFormatting::hexText(text, CellInspector::kHexLineBytes, CellInspector::kHexLimit);
}

// A Redis value that isn't UTF-8 is shown escaped in its cell; its size and hex are those of
// the bytes it stands for, not of the escaped text.
std::optional<QByteArray> redisBytes(const QString& text, DatabaseEngine engine) {
    if (engine != DatabaseEngine::redis) {
        return std::nullopt;
    }
    QByteArray bytes = redis::cellBytes(text);
    // A text that already is its own bytes gives nothing, which sends the caller down the same
    // path as for the other engines.
    if (bytes == text.toUtf8()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

QString CellInspector::label(ValueFormat format) {
    switch (format) {
    case ValueFormat::automatic:
        return QStringLiteral("Auto");
    case ValueFormat::raw:
        return QStringLiteral("Raw");
    case ValueFormat::hex:
        return QStringLiteral("Hex");
    }
    return {};
}

// Begins with a line break so that it stands below the cut text. fromUtf8 is needed for the
// ellipsis, which is not ASCII.
QString CellInspector::shorteningNote() {
    return QString::fromUtf8("\n… (shortened here; Copy Value copies all of it)");
}

// PostgreSQL keeps a json value exactly as typed, so indenting its draft would change what gets
// stored. jsonb and MySQL's JSON are normalised by the server, so there the indentation costs
// nothing.
bool CellInspector::isJSONDraft(const std::optional<CatalogColumn>& column, DatabaseEngine engine) {
    if (!column) {
        return false;
    }
    return column->typeOID == kJSONB ||
           (column->typeOID == kJSON && engine == DatabaseEngine::mysql);
}

QString CellInspector::draftText(const EditValue& value, ValueFormat format,
                                 const std::optional<CatalogColumn>& column,
                                 DatabaseEngine engine) {
    // NULL and DEFAULT both start the editor empty; their words belong to displayText alone and
    // must not be typed back as a value.
    if (!value.isText()) {
        return {};
    }
    if (format == ValueFormat::automatic && isJSONDraft(column, engine)) {
        // Text that does not parse as JSON falls through and is edited unchanged.
        if (std::optional<QString> pretty = ValueFormatting::prettyJSON(value.text, indent())) {
            return *pretty;
        }
    }
    return value.text;
}

QString CellInspector::displayText(const EditValue& value, ValueFormat format,
                                   const std::optional<CatalogColumn>& column,
                                   DatabaseEngine engine) {
    if (value.isNull()) {
        return QStringLiteral("NULL");
    }
    const QString full = wholeText(value);
    // Only the text views are cut here. The hex branches below read the full value and leave the
    // limit to hexText.
    const std::optional<QString> cut = cutAfter(full, kCharacterLimit);
    const QString shown = cut ? *cut + shorteningNote() : full;
    switch (format) {
    case ValueFormat::raw:
        return shown;
    case ValueFormat::hex: {
        // Comes first, because the escaped text would otherwise be dumped in place of the bytes it
        // stands for.
        if (const std::optional<QByteArray> bytes = redisBytes(full, engine)) {
            return hexDump(QStringLiteral("\\x") + QString::fromLatin1(bytes->toHex()))
                .value_or(shown);
        }
        if (std::optional<QString> dump = hexDump(full)) {
            return *dump;
        }
        // Plain text is dumped as its UTF-8 bytes: "ab" becomes \x6162 and shows as 61 62.
        const QByteArray hex = full.toUtf8().toHex();
        return hexDump(QStringLiteral("\\x") + QString::fromLatin1(hex)).value_or(shown);
    }
    case ValueFormat::automatic:
        break;
    }
    std::optional<QString> pretty;
    if (column && (column->typeOID == kJSON || column->typeOID == kJSONB)) {
        // Parses the shown text, not the full one: a cut value ends in the note, fails to parse
        // and stays unformatted.
        pretty = ValueFormatting::prettyJSON(shown, indent());
    } else if (column && column->typeCategory == u'U') {
        // Category U is PostgreSQL's user-defined group, and bytea is in it too. A value such as
        // \x00ff is no JSON, so it goes on to the dump below.
        pretty = ValueFormatting::prettyJSON(shown, indent());
    } else if (full.startsWith(u'{') || full.startsWith(u'[')) {
        // In other columns only a leading brace or bracket prompts a parse, so a plain "12" is
        // left alone.
        pretty = ValueFormatting::prettyJSON(shown, indent());
    }
    if (pretty) {
        return *pretty;
    }
    if (column && column->typeOID == kBytea) {
        if (std::optional<QString> dump = hexDump(full)) {
            return *dump;
        }
    }
    return shown;
}

std::optional<QString> CellInspector::sizeText(const EditValue& value,
                                               const std::optional<CatalogColumn>& column,
                                               DatabaseEngine engine) {
    if (!value.isText()) {
        return std::nullopt;
    }
    if (const std::optional<QByteArray> bytes = redisBytes(value.text, engine)) {
        return byteCountText(bytes->size());
    }
    const int64_t length = value.text.toUtf8().size();
    // Two characters of prefix, then two digits a byte: \x00ff has length 6 and gives (6 - 2) / 2
    // = 2 bytes.
    if (column && column->typeOID == kBytea && value.text.startsWith(QStringLiteral("\\x"))) {
        return byteCountText((length - 2) / 2);
    }
    // Categories S and A are strings and arrays. The JSON and XML types lie outside both, so they
    // are named one by one; a number or a date gets no size. Without a column the text's length is
    // given.
    if (column && column->typeCategory != u'S' && column->typeCategory != u'A' &&
        column->typeOID != kJSON && column->typeOID != kXML && column->typeOID != kJSONB) {
        return std::nullopt;
    }
    return byteCountText(length);
}

bool CellInspector::editsAsText(bool canEdit, ValueFormat format, const EditValue& value) {
    if (!canEdit || format == ValueFormat::hex) {
        return false;
    }
    // NULL can be edited although it has no text: draftText starts it empty.
    if (value.isNull()) {
        return true;
    }
    // A value that displayText would shorten is not editable, since saving the shortened draft
    // would lose the rest.
    return !cutAfter(wholeText(value), kCharacterLimit);
}

std::optional<DateTimeText::Kind>
CellInspector::dateKind(const std::optional<CatalogColumn>& column) {
    if (!column) {
        return std::nullopt;
    }
    // Goes by the type's name, not its OID.
    return DateTimeText::kindForType(column->typeName);
}

QString CellInspector::byteCountText(int64_t bytes) {
    if (bytes == 0) {
        return QStringLiteral("Zero KB");
    }
    if (bytes == 1) {
        return QStringLiteral("1 byte");
    }
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" bytes");
    }
    // Binary multiples: whole KB, one decimal for MB, two from GB on, trailing zeros dropped.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double scaled = double(bytes) / 1024.0;
    int unit = 0;
    // The bound keeps the index inside units, whose last entry is 5, so anything larger stays in
    // EB.
    while (scaled >= 1024.0 && unit < 5) {
        scaled /= 1024.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    QString number = QString::number(scaled, 'f', decimals);
    // Zeros are dropped only after a decimal point; without this test 10240 bytes would read "1
    // KB" instead of "10 KB". A gigabyte goes from "1.00" to "1".
    if (number.contains(u'.')) {
        while (number.endsWith(u'0')) {
            number.chop(1);
        }
        if (number.endsWith(u'.')) {
            number.chop(1);
        }
    }
    return number + u' ' + QLatin1String(units[unit]);
}

std::optional<QString> CellInspector::jsonProblem(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // accept checks the syntax without throwing or building a document. A bare scalar such as 12
    // passes; an empty text does not.
    if (nlohmann::json::accept(bytes.begin(), bytes.end())) {
        return std::nullopt;
    }
    return QStringLiteral("Not valid JSON");
}

} // namespace velto
