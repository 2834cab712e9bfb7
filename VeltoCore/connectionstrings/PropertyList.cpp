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
    void insert(QString key, PropertyList value) {
        const auto found = index_.constFind(key);
        if (found != index_.constEnd()) {
            entries_[found.value()].value = std::move(value);
            return;
        }
        index_.insert(key, entries_.size());
        entries_.push_back({std::move(key), std::move(value)});
    }
    PropertyList finish() { return PropertyList{std::move(entries_)}; }

private:
    PropertyList::Dictionary entries_;
    QHash<QString, std::size_t> index_;
};

// Binary form ("bplist00"): an object table, an offset table of object positions and a
// 32-byte trailer that locates both. Every offset, length and reference comes from the
// file and is checked before use.
class BinaryReader {
public:
    explicit BinaryReader(const QByteArray& bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.constData())),
          size_(static_cast<std::uint64_t>(bytes.size())) {}

    std::optional<PropertyList> read() {
        if (size_ < 8 + 32 || std::memcmp(data_, "bplist00", 8) != 0) {
            return std::nullopt;
        }
        const unsigned char* trailer = data_ + size_ - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        offsetTable_ = bigEndian(trailer + 24, 8);
        objectsEnd_ = size_ - 32;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
            return std::nullopt;
        }
        if (objectCount_ == 0 || top >= objectCount_ || offsetTable_ < 8 ||
            offsetTable_ > objectsEnd_ ||
            objectCount_ > (objectsEnd_ - offsetTable_) / offsetSize_) {
            return std::nullopt;
        }
        // A legitimate file decodes each reference slot at most once; shared containers
        // could otherwise expand a small file without bound.
        budget_ = size_ + 1;
        return object(top, 0);
    }

private:
    static std::uint64_t bigEndian(const unsigned char* p, unsigned width) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value = (value << 8) | p[i];
        }
        return value;
    }

    bool fits(std::uint64_t position, std::uint64_t length) const {
        return position <= objectsEnd_ && length <= objectsEnd_ - position;
    }

    std::optional<std::uint64_t> offsetOf(std::uint64_t ref) const {
        if (ref >= objectCount_) {
            return std::nullopt;
        }
        const std::uint64_t offset =
            bigEndian(data_ + offsetTable_ + ref * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= offsetTable_) {
            return std::nullopt;
        }
        return offset;
    }

    // An integer object at the position: 1, 2 and 4 bytes unsigned, 8 bytes signed,
    // 16 bytes only when the value fits 64 bits.
    std::optional<std::int64_t> integerAt(std::uint64_t position, std::uint64_t* next) const {
        if (!fits(position, 1) || (data_[position] & 0xF0) != 0x10) {
            return std::nullopt;
        }
        const unsigned power = data_[position] & 0x0F;
        if (power > 4) {
            return std::nullopt;
        }
        const std::uint64_t width = std::uint64_t{1} << power;
        if (!fits(position + 1, width)) {
            return std::nullopt;
        }
        const unsigned char* p = data_ + position + 1;
        if (next) {
            *next = position + 1 + width;
        }
        if (width < 8) {
            return static_cast<std::int64_t>(bigEndian(p, static_cast<unsigned>(width)));
        }
        if (width == 8) {
            return static_cast<std::int64_t>(bigEndian(p, 8));
        }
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
        const unsigned nibble = data_[position] & 0x0F;
        if (nibble != 0x0F) {
            *start = position + 1;
            return nibble;
        }
        const auto count = integerAt(position + 1, start);
        if (!count || *count < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*count);
    }

    std::optional<std::uint64_t> refAt(std::uint64_t position) const {
        if (!fits(position, refSize_)) {
            return std::nullopt;
        }
        return bigEndian(data_ + position, refSize_);
    }

    std::optional<PropertyList> object(std::uint64_t ref, int depth) {
        if (budget_ == 0 || depth > maxDepth) {
            return std::nullopt;
        }
        --budget_;
        const auto offset = offsetOf(ref);
        if (!offset) {
            return std::nullopt;
        }
        if (const auto cached = leaves_.find(ref); cached != leaves_.end()) {
            return cached->second;
        }
        if (inProgress_.contains(ref)) {
            return std::nullopt; // a container that contains itself
        }
        const unsigned char marker = data_[*offset];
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
            inProgress_.insert(ref);
            result = container(*offset, marker >> 4 == 0xD, depth);
            inProgress_.erase(ref);
            return result;
        default:
            break; // UIDs, URLs, UUIDs, null and unknown markers are not read
        }
        if (result) {
            leaves_.emplace(ref, *result);
        }
        return result;
    }

    std::optional<PropertyList> real(std::uint64_t offset, unsigned power) const {
        if (power == 2 && fits(offset + 1, 4)) {
            const auto bits = static_cast<std::uint32_t>(bigEndian(data_ + offset + 1, 4));
            float value;
            std::memcpy(&value, &bits, 4);
            return PropertyList{static_cast<double>(value)};
        }
        if (power == 3 && fits(offset + 1, 8)) {
            const std::uint64_t bits = bigEndian(data_ + offset + 1, 8);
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
        const std::uint64_t bits = bigEndian(data_ + offset + 1, 8);
        double seconds;
        std::memcpy(&seconds, &bits, 8);
        // Seconds since 2001-01-01 UTC; keep to what QDateTime holds exactly.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) {
            return std::nullopt;
        }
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
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (*count > objectsEnd_ / unit || !fits(start, *count * unit)) {
            return std::nullopt;
        }
        const auto* p = data_ + start;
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
            text[static_cast<qsizetype>(i)] =
                QChar(static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]));
        }
        return PropertyList{std::move(text)};
    }

    std::optional<PropertyList> container(std::uint64_t offset, bool dictionary, int depth) {
        std::uint64_t start = 0;
        const auto count = countAt(offset, &start);
        const std::uint64_t refsPerEntry = dictionary ? 2 : 1;
        if (!count || *count > objectsEnd_ / (refSize_ * refsPerEntry) ||
            !fits(start, *count * refSize_ * refsPerEntry)) {
            return std::nullopt;
        }
        if (!dictionary) {
            PropertyList::Array array;
            array.reserve(static_cast<std::size_t>(*count));
            for (std::uint64_t i = 0; i < *count; ++i) {
                auto element = object(*refAt(start + i * refSize_), depth + 1);
                if (!element) {
                    return std::nullopt;
                }
                array.push_back(std::move(*element));
            }
            return PropertyList{std::move(array)};
        }
        DictionaryBuilder entries;
        const std::uint64_t values = start + *count * refSize_;
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto key = object(*refAt(start + i * refSize_), depth + 1);
            if (!key || !std::holds_alternative<QString>(key->value)) {
                return std::nullopt;
            }
            auto value = object(*refAt(values + i * refSize_), depth + 1);
            if (!value) {
                return std::nullopt;
            }
            entries.insert(std::get<QString>(std::move(key->value)), std::move(*value));
        }
        return entries.finish();
    }

    const unsigned char* data_;
    std::uint64_t size_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t offsetTable_ = 0;
    std::uint64_t objectsEnd_ = 0;
    std::uint64_t budget_ = 0;
    // Decoded scalars by object number: text shared by many references is decoded once.
    std::unordered_map<std::uint64_t, PropertyList> leaves_;
    std::unordered_set<std::uint64_t> inProgress_;
};

// XML form: <plist version="1.0"> around one value.
class XMLReader {
public:
    explicit XMLReader(const QByteArray& bytes) : xml_(bytes) {}

    std::optional<PropertyList> read() {
        if (!xml_.readNextStartElement()) {
            return std::nullopt;
        }
        std::optional<PropertyList> result;
        if (xml_.name() == u"plist") {
            if (!xml_.readNextStartElement()) {
                return std::nullopt; // an empty <plist/>
            }
            result = value(0);
            if (!result || xml_.readNextStartElement()) {
                return std::nullopt; // a second value inside <plist>
            }
        } else {
            result = value(0);
        }
        // Whatever follows must still be well-formed XML.
        while (!xml_.atEnd()) {
            if (xml_.readNext() == QXmlStreamReader::StartElement) {
                return std::nullopt;
            }
        }
        if (xml_.hasError() || !result) {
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
        const auto name = xml_.name().toString();
        if (name == u"string") {
            QString text = xml_.readElementText();
            if (xml_.hasError()) {
                return std::nullopt;
            }
            return PropertyList{std::move(text)};
        }
        if (name == u"integer") {
            return integer(xml_.readElementText().trimmed());
        }
        if (name == u"real") {
            bool ok = false;
            const double number = xml_.readElementText().trimmed().toDouble(&ok);
            return ok && !xml_.hasError() ? std::optional(PropertyList{number}) : std::nullopt;
        }
        if (name == u"true" || name == u"false") {
            const QString text = xml_.readElementText();
            if (xml_.hasError() || !text.trimmed().isEmpty()) {
                return std::nullopt;
            }
            return PropertyList{name == u"true"};
        }
        if (name == u"date") {
            const auto when = QDateTime::fromString(xml_.readElementText().trimmed(), Qt::ISODate);
            return when.isValid() && !xml_.hasError() ? std::optional(PropertyList{when})
                                                      : std::nullopt;
        }
        if (name == u"data") {
            QByteArray base64 = xml_.readElementText().toLatin1();
            base64.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            const auto decoded =
                QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || xml_.hasError()) {
                return std::nullopt;
            }
            return PropertyList{*decoded};
        }
        if (name == u"array") {
            PropertyList::Array array;
            while (xml_.readNextStartElement()) {
                auto element = value(depth + 1);
                if (!element) {
                    return std::nullopt;
                }
                array.push_back(std::move(*element));
            }
            return xml_.hasError() ? std::nullopt : std::optional(PropertyList{std::move(array)});
        }
        if (name == u"dict") {
            DictionaryBuilder entries;
            while (xml_.readNextStartElement()) {
                if (xml_.name() != u"key") {
                    return std::nullopt;
                }
                QString key = xml_.readElementText();
                if (xml_.hasError() || !xml_.readNextStartElement()) {
                    return std::nullopt; // a key without a value
                }
                auto element = value(depth + 1);
                if (!element) {
                    return std::nullopt;
                }
                entries.insert(std::move(key), std::move(*element));
            }
            return xml_.hasError() ? std::nullopt : std::optional(entries.finish());
        }
        return std::nullopt;
    }

    std::optional<PropertyList> integer(const QString& text) {
        if (xml_.hasError()) {
            return std::nullopt;
        }
        bool ok = false;
        qlonglong number = 0;
        QStringView digits = text;
        const bool negative = digits.startsWith(u'-');
        if (negative || digits.startsWith(u'+')) {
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
            number = text.toLongLong(&ok, 10);
        }
        return ok ? std::optional(PropertyList{static_cast<std::int64_t>(number)}) : std::nullopt;
    }

    QXmlStreamReader xml_;
};

} // namespace

std::optional<PropertyList> PropertyList::read(const QByteArray& bytes) {
    if (bytes.startsWith("bplist")) {
        return BinaryReader(bytes).read();
    }
    return XMLReader(bytes).read();
}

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
