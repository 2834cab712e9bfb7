/*
 * Reads a property list, binary or XML, into a tree of PropertyList values, and looks up keys in a
 * dictionary of that tree. The leading bytes choose one of two readers; both walk the nested
 * values recursively under one depth limit and collect dictionaries through the same builder, so a
 * repeated key behaves alike in both forms. Reading is all or nothing: a value that cannot be read
 * makes its container fail, and so on up to the caller, who gets an empty optional. A reader holds
 * the state of one pass and is used for a single read.
 */
#include "VeltoCore/connectionstrings/PropertyList.h"

#include <QHash>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace velto {

namespace {

// Nesting deeper than this is refused in both forms: the readers recurse.
constexpr int maxDepth = 256;

// Collects a dictionary in file order; a repeated key replaces the earlier value in place.
// The index keeps a dictionary of many keys from costing quadratic time.
class DictionaryBuilder {
public:
    // For the keys a, b, a the result is a with its second value, then b: the index finds position
    // 0 and just the value there is replaced.
    void insert(QString key, PropertyList value) {
        const auto found = m_index.constFind(key);
        if (found != m_index.constEnd()) {
            m_entries[found.value()].value = std::move(value);
            return;
        }
        // The size before the append is the new entry's position, and the key is moved away on the
        // next line, so the index must be filled first.
        m_index.insert(key, m_entries.size());
        m_entries.push_back({std::move(key), std::move(value)});
    }
    // Moves the entries out while the index keeps its old positions, so nothing may be inserted
    // afterwards.
    PropertyList finish() { return PropertyList{std::move(m_entries)}; }

private:
    PropertyList::Dictionary m_entries;
    QHash<QString, std::size_t> m_index;
};

// Binary form ("bplist00"): an object table, an offset table of object positions and a
// 32-byte trailer that locates both. Every offset, length and reference comes from the
// file and is checked before use.
class BinaryReader {
public:
    // Keeps a bare pointer into the caller's bytes, which must outlive the reader and stay
    // unchanged; decoded values hold their own copies.
    explicit BinaryReader(const QByteArray& bytes)
        : m_data(reinterpret_cast<const unsigned char*>(bytes.constData())),
          m_size(static_cast<std::uint64_t>(bytes.size())) {}

    std::optional<PropertyList> read() {
        // Header and trailer together need 40 bytes; checking the size first keeps both the
        // comparison and the trailer position inside the data.
        if (m_size < 8 + 32 || std::memcmp(m_data, "bplist00", 8) != 0) {
            return std::nullopt;
        }
        const unsigned char* trailer = m_data + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        m_offsetTable = bigEndian(trailer + 24, 8);
        m_objectsEnd = m_size - 32;
        // Widths of 1 to 8 bytes fit the 64-bit accumulator in bigEndian, and excluding zero keeps
        // the divisions by these sizes valid.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) {
            return std::nullopt;
        }
        // Dividing the room left, rather than multiplying the count, avoids overflow. In a
        // 100-byte file the trailer starts at 68; a table at 60 with 1-byte entries can hold at
        // most 8 objects. Once this passes, offsetOf can read every table entry without a further
        // range check.
        if (m_objectCount == 0 || top >= m_objectCount || m_offsetTable < 8 ||
            m_offsetTable > m_objectsEnd ||
            m_objectCount > (m_objectsEnd - m_offsetTable) / m_offsetSize) {
            return std::nullopt;
        }
        // A legitimate file decodes each reference slot at most once; shared containers
        // could otherwise expand a small file without bound.
        m_budget = m_size + 1;
        return object(top, 0);
    }

private:
    // The bytes 01 2C give 300. There is no bounds check here, so callers must have established
    // that width bytes can be read.
    static std::uint64_t bigEndian(const unsigned char* p, unsigned width) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value = (value << 8) | p[i];
        }
        return value;
    }

    // True when the range ends at or before the trailer. Subtracting after the first test means a
    // huge length from the file cannot wrap around, as position + length could.
    bool fits(std::uint64_t position, std::uint64_t length) const {
        return position <= m_objectsEnd && length <= m_objectsEnd - position;
    }

    std::optional<std::uint64_t> offsetOf(std::uint64_t ref) const {
        if (ref >= m_objectCount) {
            return std::nullopt;
        }
        const std::uint64_t offset =
            bigEndian(m_data + m_offsetTable + ref * m_offsetSize, m_offsetSize);
        // An object must start after the 8-byte header and before the offset table, so its marker
        // byte can be read without another check.
        if (offset < 8 || offset >= m_offsetTable) {
            return std::nullopt;
        }
        return offset;
    }

    // An integer object at the position: 1, 2 and 4 bytes unsigned, 8 bytes signed,
    // 16 bytes only when the value fits 64 bits.
    std::optional<std::int64_t> integerAt(std::uint64_t position, std::uint64_t* next) const {
        // The range test comes first because countAt may pass a position just past the last
        // readable byte.
        if (!fits(position, 1) || (m_data[position] & 0xF0) != 0x10) {
            return std::nullopt;
        }
        const unsigned power = m_data[position] & 0x0F;
        if (power > 4) {
            return std::nullopt;
        }
        // The low nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
        const std::uint64_t width = std::uint64_t{1} << power;
        if (!fits(position + 1, width)) {
            return std::nullopt;
        }
        const unsigned char* p = m_data + position + 1;
        if (next) {
            *next = position + 1 + width;
        }
        if (width < 8) {
            return static_cast<std::int64_t>(bigEndian(p, static_cast<unsigned>(width)));
        }
        if (width == 8) {
            return static_cast<std::int64_t>(bigEndian(p, 8));
        }
        // A 16-byte value fits when its upper half merely extends the sign of the lower: all zero
        // bits above a non-negative half, or all one bits above a negative one. Sixteen FF bytes
        // therefore read as -1, while an upper half of 1 is refused.
        const std::uint64_t high = bigEndian(p, 8);
        const std::uint64_t low = bigEndian(p + 8, 8);
        const auto signedLow = static_cast<std::int64_t>(low);
        if ((high == 0 && signedLow >= 0) || (high == ~std::uint64_t{0} && signedLow < 0)) {
            return signedLow;
        }
        return std::nullopt;
    }

    // The count in a marker's low nibble, or in the integer object after it (0xF).
    std::optional<std::uint64_t> countAt(std::uint64_t position, std::uint64_t* start) const {
        // The marker 53 means three characters starting at the next byte. In 5F 10 14 the nibble
        // is F, so the integer object 10 14 gives the count 20 and the characters start three
        // bytes after the marker.
        const unsigned nibble = m_data[position] & 0x0F;
        if (nibble != 0x0F) {
            *start = position + 1;
            return nibble;
        }
        const auto count = integerAt(position + 1, start);
        // An 8-byte count is signed and can come out negative; cast to unsigned it would become an
        // enormous length.
        if (!count || *count < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*count);
    }

    std::optional<std::uint64_t> refAt(std::uint64_t position) const {
        if (!fits(position, m_refSize)) {
            return std::nullopt;
        }
        return bigEndian(m_data + position, m_refSize);
    }

    std::optional<PropertyList> object(std::uint64_t ref, int depth) {
        // The outermost object has depth 0, so a value may lie inside up to 256 containers.
        if (m_budget == 0 || depth > maxDepth) {
            return std::nullopt;
        }
        // Charged before the cache lookup, so each repeated reference costs one unit, even to a
        // scalar that is already decoded.
        --m_budget;
        const auto offset = offsetOf(ref);
        if (!offset) {
            return std::nullopt;
        }
        if (const auto cached = m_leaves.find(ref); cached != m_leaves.end()) {
            return cached->second;
        }
        // Only containers on the current path are listed. The same container may appear twice side
        // by side, but meeting it again inside itself would recurse until the depth limit.
        if (m_inProgress.contains(ref)) {
            return std::nullopt; // a container that contains itself
        }
        const unsigned char marker = m_data[*offset];
        std::optional<PropertyList> result;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                result = PropertyList{marker == 0x09};
            }
            break;
        case 0x1:
            if (const auto value = integerAt(*offset, nullptr)) {
                result = PropertyList{*value};
            }
            break;
        case 0x2:
            result = real(*offset, marker & 0x0F);
            break;
        case 0x3:
            if (marker == 0x33) {
                result = date(*offset);
            }
            break;
        case 0x4:
        case 0x5:
        case 0x6:
            result = bytesOrText(*offset, marker >> 4);
            break;
        case 0xA:
        case 0xC: // a set reads as an array
        case 0xD:
            // The mark must be set before the children are read and removed on failure too, which
            // is why the result is held until after the erase. Containers return here without
            // being cached, so a shared one is decoded again and charged to the budget each time.
            m_inProgress.insert(ref);
            result = container(*offset, marker >> 4 == 0xD, depth);
            m_inProgress.erase(ref);
            return result;
        default:
            break; // UIDs, URLs, UUIDs, null and unknown markers are not read
        }
        if (result) {
            m_leaves.emplace(ref, *result);
        }
        return result;
    }

    std::optional<PropertyList> real(std::uint64_t offset, unsigned power) const {
        // Only 4-byte and 8-byte numbers are read. bigEndian builds the bit pattern in the
        // machine's own order and memcpy reinterprets it without aliasing or alignment trouble: 3F
        // C0 00 00 becomes 1.5.
        if (power == 2 && fits(offset + 1, 4)) {
            const auto bits = static_cast<std::uint32_t>(bigEndian(m_data + offset + 1, 4));
            float value;
            std::memcpy(&value, &bits, 4);
            return PropertyList{static_cast<double>(value)};
        }
        if (power == 3 && fits(offset + 1, 8)) {
            const std::uint64_t bits = bigEndian(m_data + offset + 1, 8);
            double value;
            std::memcpy(&value, &bits, 8);
            return PropertyList{value};
        }
        return std::nullopt;
    }

    std::optional<PropertyList> date(std::uint64_t offset) const {
        if (!fits(offset + 1, 8)) {
            return std::nullopt;
        }
        const std::uint64_t bits = bigEndian(m_data + offset + 1, 8);
        double seconds;
        std::memcpy(&seconds, &bits, 8);
        // Seconds since 2001-01-01 UTC; keep to what QDateTime holds exactly.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) {
            return std::nullopt;
        }
        // The distance from 1970 to 2001 in milliseconds. A stored 0.5 becomes 978307200500, half
        // a second into 2001 in UTC.
        constexpr qint64 referenceMSecs = 978307200000;
        const auto msecs = referenceMSecs + static_cast<qint64>(std::llround(seconds * 1000.0));
        return PropertyList{QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc())};
    }

    std::optional<PropertyList> bytesOrText(std::uint64_t offset, unsigned kind) const {
        std::uint64_t start = 0;
        const auto count = countAt(offset, &start);
        if (!count) {
            return std::nullopt;
        }
        // For kind 6 the count is in UTF-16 units, not bytes, so 3 units occupy 6 bytes. The
        // division in the next test keeps the product from overflowing before fits sees it.
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (*count > m_objectsEnd / unit || !fits(start, *count * unit)) {
            return std::nullopt;
        }
        const auto* p = m_data + start;
        if (kind == 0x4) {
            return PropertyList{
                QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(*count))};
        }
        if (kind == 0x5) {
            return PropertyList{QString::fromLatin1(reinterpret_cast<const char*>(p),
                                                    static_cast<qsizetype>(*count))};
        }
        QString text(static_cast<qsizetype>(*count), Qt::Uninitialized);
        for (std::uint64_t i = 0; i < *count; ++i) {
            // Each unit is stored high byte first: 20 AC becomes U+20AC. A surrogate pair stays
            // two units, just as QString holds it.
            text[static_cast<qsizetype>(i)] =
                QChar(static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]));
        }
        return PropertyList{std::move(text)};
    }

    std::optional<PropertyList> container(std::uint64_t offset, bool dictionary, int depth) {
        std::uint64_t start = 0;
        const auto count = countAt(offset, &start);
        const std::uint64_t refsPerEntry = dictionary ? 2 : 1;
        // Covers all reference slots at once, two per dictionary entry, so the refAt calls below
        // cannot come back empty and may be dereferenced directly. It also bounds the reserve by
        // the file size.
        if (!count || *count > m_objectsEnd / (m_refSize * refsPerEntry) ||
            !fits(start, *count * m_refSize * refsPerEntry)) {
            return std::nullopt;
        }
        if (!dictionary) {
            PropertyList::Array array;
            array.reserve(static_cast<std::size_t>(*count));
            for (std::uint64_t i = 0; i < *count; ++i) {
                auto element = object(*refAt(start + i * m_refSize), depth + 1);
                if (!element) {
                    return std::nullopt;
                }
                array.push_back(std::move(*element));
            }
            return PropertyList{std::move(array)};
        }
        DictionaryBuilder entries;
        // All key references come first, then all value references in the same order. With 3
        // entries and 2-byte references the values begin 6 bytes after the start, and entry i
        // takes slot i of both runs.
        const std::uint64_t values = start + *count * m_refSize;
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto key = object(*refAt(start + i * m_refSize), depth + 1);
            // Keys are ordinary objects in the file and could be of another type; anything but
            // text fails the dictionary.
            if (!key || !std::holds_alternative<QString>(key->value)) {
                return std::nullopt;
            }
            auto value = object(*refAt(values + i * m_refSize), depth + 1);
            if (!value) {
                return std::nullopt;
            }
            entries.insert(std::get<QString>(std::move(key->value)), std::move(*value));
        }
        return entries.finish();
    }

    const unsigned char* m_data;
    std::uint64_t m_size;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_offsetTable = 0;
    // Where the trailer starts; no object may reach past it.
    std::uint64_t m_objectsEnd = 0;
    // How many more calls to object are allowed in this read.
    std::uint64_t m_budget = 0;
    // Decoded scalars by object number: text shared by many references is decoded once.
    std::unordered_map<std::uint64_t, PropertyList> m_leaves;
    // Object numbers of the containers being read right now, from the outermost inward.
    std::unordered_set<std::uint64_t> m_inProgress;
};

// XML form: <plist version="1.0"> around one value.
class XMLReader {
public:
    explicit XMLReader(const QByteArray& bytes) : m_xml(bytes) {}

    std::optional<PropertyList> read() {
        if (!m_xml.readNextStartElement()) {
            return std::nullopt;
        }
        std::optional<PropertyList> result;
        // The plist wrapper is optional: a document whose root is itself a value, such as a bare
        // dict, is read as well.
        if (m_xml.name() == u"plist") {
            if (!m_xml.readNextStartElement()) {
                return std::nullopt; // an empty <plist/>
            }
            result = value(0);
            // False here can mean the closing tag or a parse error; the error check at the end of
            // read tells them apart.
            if (!result || m_xml.readNextStartElement()) {
                return std::nullopt; // a second value inside <plist>
            }
        } else {
            result = value(0);
        }
        // Whatever follows must still be well-formed XML.
        while (!m_xml.atEnd()) {
            if (m_xml.readNext() == QXmlStreamReader::StartElement) {
                return std::nullopt;
            }
        }
        if (m_xml.hasError() || !result) {
            return std::nullopt;
        }
        return result;
    }

private:
    // At a start element; on success the reader stands on its end element.
    std::optional<PropertyList> value(int depth) {
        if (depth > maxDepth) {
            return std::nullopt;
        }
        const auto name = m_xml.name().toString();
        if (name == u"string") {
            // readElementText raises an error on a child element, so markup inside a string is
            // refused rather than dropped. It also leaves the reader on the end element, as the
            // loops for arrays and dictionaries need.
            QString text = m_xml.readElementText();
            if (m_xml.hasError()) {
                return std::nullopt;
            }
            return PropertyList{std::move(text)};
        }
        if (name == u"integer") {
            return integer(m_xml.readElementText().trimmed());
        }
        if (name == u"real") {
            bool ok = false;
            const double number = m_xml.readElementText().trimmed().toDouble(&ok);
            return ok && !m_xml.hasError() ? std::optional(PropertyList{number}) : std::nullopt;
        }
        if (name == u"true" || name == u"false") {
            // The text is read even though it must be blank, because that moves the reader to the
            // end element.
            const QString text = m_xml.readElementText();
            if (m_xml.hasError() || !text.trimmed().isEmpty()) {
                return std::nullopt;
            }
            return PropertyList{name == u"true"};
        }
        if (name == u"date") {
            const auto when = QDateTime::fromString(m_xml.readElementText().trimmed(), Qt::ISODate);
            return when.isValid() && !m_xml.hasError() ? std::optional(PropertyList{when})
                                                       : std::nullopt;
        }
        if (name == u"data") {
            QByteArray base64 = m_xml.readElementText().toLatin1();
            // Base64 in property lists is usually wrapped and indented, and the strict decoding
            // below stops at whitespace. Split over two lines, SGVs and bG8= join and decode to
            // Hello.
            base64.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            const auto decoded =
                QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || m_xml.hasError()) {
                return std::nullopt;
            }
            return PropertyList{*decoded};
        }
        if (name == u"array") {
            PropertyList::Array array;
            while (m_xml.readNextStartElement()) {
                auto element = value(depth + 1);
                if (!element) {
                    return std::nullopt;
                }
                array.push_back(std::move(*element));
            }
            // The loop ends at the closing tag but also on broken or truncated XML; without this
            // check a cut-off array would pass as a shorter one.
            return m_xml.hasError() ? std::nullopt : std::optional(PropertyList{std::move(array)});
        }
        if (name == u"dict") {
            DictionaryBuilder entries;
            while (m_xml.readNextStartElement()) {
                // Children must alternate between a key and its value, so a value without a key
                // before it ends the read.
                if (m_xml.name() != u"key") {
                    return std::nullopt;
                }
                QString key = m_xml.readElementText();
                if (m_xml.hasError() || !m_xml.readNextStartElement()) {
                    return std::nullopt; // a key without a value
                }
                auto element = value(depth + 1);
                if (!element) {
                    return std::nullopt;
                }
                entries.insert(std::move(key), std::move(*element));
            }
            return m_xml.hasError() ? std::nullopt : std::optional(entries.finish());
        }
        return std::nullopt;
    }

    std::optional<PropertyList> integer(const QString& text) {
        // The caller has already read the element's text while building the argument, so an error
        // from that shows up here.
        if (m_xml.hasError()) {
            return std::nullopt;
        }
        bool ok = false;
        qlonglong number = 0;
        QStringView digits = text;
        const bool negative = digits.startsWith(u'-');
        if (negative || digits.startsWith(u'+')) {
            // The sign is taken off so that a hexadecimal prefix can be recognised behind it:
            // -0x1F becomes the magnitude 31 and then -31.
            digits = digits.mid(1);
        }
        if (digits.startsWith(u"0x", Qt::CaseInsensitive)) {
            const qulonglong magnitude = digits.mid(2).toULongLong(&ok, 16);
            if (ok && magnitude <= static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
                number = static_cast<qlonglong>(magnitude);
                number = negative ? -number : number;
            } else {
                ok = false;
            }
        } else if (!digits.isEmpty() && digits.front().isDigit()) {
            // Parses the whole text, sign included, so that the smallest value,
            // -9223372036854775808, is accepted; its magnitude alone would not fit. The digit test
            // before it refuses empty text and a doubled sign.
            number = text.toLongLong(&ok, 10);
        }
        return ok ? std::optional(PropertyList{static_cast<std::int64_t>(number)}) : std::nullopt;
    }

    QXmlStreamReader m_xml;
};

} // namespace

std::optional<PropertyList> PropertyList::read(const QByteArray& bytes) {
    // Tests just the shared prefix, so a binary list of another version goes to the binary reader
    // and is refused there instead of being tried as XML.
    if (bytes.startsWith("bplist")) {
        return BinaryReader(bytes).read();
    }
    return XMLReader(bytes).read();
}

// Scans the entries in order and returns the first match, or null when the key is absent or this
// value is not a dictionary. The pointer leads into this object, so it must not be used after the
// object is changed or destroyed.
const PropertyList* PropertyList::find(const QString& key) const {
    const auto* entries = std::get_if<Dictionary>(&value);
    if (!entries) {
        return nullptr;
    }
    for (const auto& entry : *entries) {
        if (entry.key == key) {
            return &entry.value;
        }
    }
    return nullptr;
}

} // namespace velto
