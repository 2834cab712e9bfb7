/*
 * Turns blocks of cells into clipboard contents and back. Copying writes plain text and JSON side
 * by side; read tries the JSON first and falls back to parsing the text, where parseText picks the
 * layout and blockFromText maps fields to NULL. A copy built elsewhere calls beginLaterCopy first
 * and hands the number it got to finishLaterCopy, which compares it with a shared counter to see
 * whether the copy is still current.
 */
#include "VeltoUI/grid/GridClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <nlohmann/json.hpp>

namespace velto {

const QString& GridClipboard::cellsFormat() {
    static const QString format = QStringLiteral("com.dunfeltix.velto.cells");
    return format;
}

namespace {

// A JSON string's inside, byte for byte as nlohmann's dump writes it: quote, backslash and
// the controls escaped (\u00xx in lower case where there is no short form), the rest as is.
void appendEscaped(QByteArray& out, const QByteArray& utf8) {
    static const char hex[] = "0123456789abcdef";
    qsizetype plain = 0; // start of the run not yet written
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // The cast matters: where char is signed, bytes of 0x80 and above would be negative and
        // look like controls, breaking up multi-byte characters.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Plain bytes are written in runs, not one by one. For a"b the quote first flushes a, then
        // writes its escape, and the append after the loop writes b.
        out.append(utf8.constData() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escaped, 6);
        }
        }
    }
    out.append(utf8.constData() + plain, utf8.size() - plain);
}

} // namespace

QByteArray GridClipboard::encode(const Block& block) {
    QByteArray out;
    out.append('[');
    appendRows(out, block);
    out.append(']');
    return out;
}

// Whoever joins parts must put a comma between them and brackets around the whole. An empty block
// gives no bytes at all, so it must not get a comma.
QByteArray GridClipboard::encodeRows(const Block& block) {
    QByteArray out;
    appendRows(out, block);
    return out;
}

void GridClipboard::appendRows(QByteArray& out, const Block& block) {
    // Written straight out: a JSON tree of every cell first made copying 100,000 rows
    // several times slower. toUtf8 writes a lone surrogate as U+FFFD, so the bytes are
    // always valid UTF-8. Reserved at the size plain ASCII takes: growing a buffer of
    // megabytes step by step remaps it each time, which stalls every other thread's page
    // faults while a big copy is built in slices.
    qsizetype estimate = out.size() + 2 * block.size();
    // Per cell two quotes and a comma, or null and a comma; per row two brackets. For
    // [["a",null],["b"]] encode starts with 1 byte and adds 4 + 4 + 5 + 4, which is 18, the exact
    // length. Escapes and non-ASCII text need more, and then the buffer simply grows.
    for (const QList<std::optional<QString>>& row : block) {
        for (const std::optional<QString>& cell : row) {
            estimate += cell ? cell->size() + 3 : 5;
        }
    }
    out.reserve(estimate);
    for (qsizetype r = 0; r < block.size(); ++r) {
        if (r > 0) {
            out.append(',');
        }
        out.append('[');
        const QList<std::optional<QString>>& row = block[r];
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c > 0) {
                out.append(',');
            }
            if (row[c]) {
                out.append('"');
                appendEscaped(out, row[c]->toUtf8());
                out.append('"');
            } else {
                out.append("null", 4);
            }
        }
        out.append(']');
    }
}

std::optional<GridClipboard::Block> GridClipboard::decode(const QByteArray& bytes) {
    if (bytes.size() > maxReadBytes) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed or empty input yields a discarded value, which is not
    // an array and so fails the next test.
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_array()) {
        return std::nullopt;
    }
    Block block;
    block.reserve(qsizetype(json.size()));
    for (const auto& row : json) {
        if (!row.is_array()) {
            return std::nullopt;
        }
        QList<std::optional<QString>> cells;
        cells.reserve(qsizetype(row.size()));
        for (const auto& cell : row) {
            if (cell.is_null()) {
                cells.push_back(std::nullopt);
            } else if (cell.is_string()) {
                cells.push_back(QString::fromStdString(cell.get_ref<const std::string&>()));
            } else {
                // One number, boolean or nested value rejects the whole block; cells are never
                // dropped or converted, which would shift or alter the rest.
                return std::nullopt;
            }
        }
        block.push_back(std::move(cells));
    }
    return block;
}

// One pass with two flags. With a comma as delimiter, "a""b",c gives the fields a"b and c. Inside
// quotes, delimiters and line feeds are ordinary characters, and a quote that is never closed
// takes in the rest of the text.
GridClipboard::Fields GridClipboard::parseDelimited(const QString& text, QChar delimiter) {
    Fields rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool fieldStarted = false; // a character of this field has been read
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens quoting only as the first character of a field, so 5" pipe keeps its quote
        // as text.
        if (c == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == delimiter) {
            row.push_back(field);
            field.clear();
            fieldStarted = false;
        } else if (c == u'\n') {
            row.push_back(field);
            rows.push_back(row);
            field.clear();
            row.clear();
            fieldStarted = false;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // The last field has no delimiter after it and is added here. That is why empty text gives one
    // empty field, and why text ending in a line feed would gain an extra row.
    row.push_back(field);
    rows.push_back(row);
    return rows;
}

GridClipboard::Fields GridClipboard::parseText(const QString& input) {
    QString text = input;
    // Pairs must go first; replacing the lone carriage return first would turn each CRLF into two
    // line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // Only the clipboard's final line break goes: the empty rows before it are real rows
    // (a column of NULLs copied as text ends in empty lines).
    if (text.endsWith(u'\n')) {
        text.chop(1);
    }
    bool onlyBreaks = true;
    // Empty text passes this test as well and gives no rows.
    for (QChar c : std::as_const(text)) {
        if (c != u'\n') {
            onlyBreaks = false;
            break;
        }
    }
    if (onlyBreaks) {
        return {};
    }
    if (text.contains(u'\t')) {
        return parseDelimited(text, u'\t');
    }
    Fields commas = parseDelimited(text, u',');
    // Commas also occur in ordinary prose, so they count only in a regular table. "a,b" over "c,d"
    // becomes two rows of two, while "a,b" over "c" stays two single fields, the first with its
    // comma.
    if (commas.size() > 1 && commas.front().size() > 1) {
        const qsizetype width = commas.front().size();
        bool rectangular = true;
        for (const QStringList& row : std::as_const(commas)) {
            if (row.size() != width) {
                rectangular = false;
                break;
            }
        }
        if (rectangular) {
            return commas;
        }
    }
    Fields lines;
    for (const QString& line : text.split(u'\n')) {
        lines.push_back(QStringList{line});
    }
    return lines;
}

// A returned block has at least one row.
std::optional<GridClipboard::Block> GridClipboard::blockFromText(const QString& text) {
    const Fields fields = parseText(text);
    if (fields.isEmpty()) {
        return std::nullopt;
    }
    Block block;
    block.reserve(fields.size());
    for (const QStringList& row : fields) {
        QList<std::optional<QString>> cells;
        cells.reserve(row.size());
        for (const QString& f : row) {
            // Plain text cannot tell an empty string from NULL, so both arrive as NULL here; only
            // the JSON form keeps them apart. Lower-case null stays text.
            if (f.isEmpty() || f == u"NULL") {
                cells.push_back(std::nullopt);
            } else {
                cells.push_back(f);
            }
        }
        block.push_back(std::move(cells));
    }
    return block;
}

void GridClipboard::copy(const QString& text, const Block& block) {
    auto* mime = new QMimeData;
    mime->setText(text);
    mime->setData(cellsFormat(), encode(block));
    QGuiApplication::clipboard()->setMimeData(mime); // the clipboard owns it
}

void GridClipboard::copyPlainText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

namespace {

// Raised by every clipboard change, ours or another program's, and by every later copy
// that begins.
uint64_t& clipboardTurn() {
    static uint64_t turn = 0;
    return turn;
}

} // namespace

uint64_t GridClipboard::beginLaterCopy() {
    // The static initialiser connects the signal once, on the first call. Clipboard changes before
    // that go uncounted, which is harmless because no number has been given out yet.
    static const bool watching = [] {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                         [] { ++clipboardTurn(); });
        return true;
    }();
    Q_UNUSED(watching);
    return ++clipboardTurn();
}

bool GridClipboard::finishLaterCopy(uint64_t turn, const QString& text, const QByteArray& encoded) {
    // If one copy begins with 5 and another with 6, finishing 5 returns false and leaves the
    // clipboard alone. A clipboard change in between raises the counter in the same way.
    if (turn != clipboardTurn()) {
        return false;
    }
    auto* mime = new QMimeData;
    mime->setText(text);
    mime->setData(cellsFormat(), encoded);
    QGuiApplication::clipboard()->setMimeData(mime); // the clipboard owns it
    return true;
}

// Looks only at the formats on offer, so read may still return nothing, for instance for text made
// of line breaks alone.
bool GridClipboard::canPaste() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime && (mime->hasFormat(cellsFormat()) || mime->hasText());
}

std::optional<GridClipboard::Block> GridClipboard::read() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) {
        return std::nullopt;
    }
    if (mime->hasFormat(cellsFormat())) {
        // JSON that is malformed, too big or without rows is no dead end: the plain text gets its
        // chance below.
        if (auto block = decode(mime->data(cellsFormat())); block && !block->isEmpty()) {
            return block;
        }
    }
    if (mime->hasText()) {
        const QString text = mime->text();
        // QString holds two bytes per character, so half the byte limit is the limit in
        // characters: 134,217,728.
        if (text.size() > maxReadBytes / 2) {
            return std::nullopt;
        }
        return blockFromText(text);
    }
    return std::nullopt;
}

} // namespace velto
