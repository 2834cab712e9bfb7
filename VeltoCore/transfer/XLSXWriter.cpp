/*
 * Turns rows of query results into an XLSX workbook with one sheet, streamed to disk while rows
 * arrive. The constructor writes the small fixed parts of the zip first and opens the sheet's
 * entry. Rows from addRow() or addUTF8Row() are then held as finished XML until enough have come
 * to judge the column widths, after which they go through a shared buffer to the deflating file.
 * finish() must be the last call: it closes the sheet XML, the zip entry and the archive in that
 * order, then commits the file. Without it the destination is left as it was.
 */
#include "VeltoCore/transfer/XLSXWriter.h"

#include "ClientCore/PGError.h"
#include "ClientCore/TypeOID.h"
#include "VeltoCore/transfer/TransferFiles.h"
#include "VeltoCore/transfer/ZipWriter.h"

#include <QLocale>
#include <QSaveFile>

#include <charconv>
#include <cmath>
#include <type_traits>
#include <utility>

namespace velto {

namespace {

// Rows kept back for measuring widths, a header row included: with a header, the 199th data row
// starts the output.
constexpr int kHeldRows = 200;
constexpr qsizetype kBufferLimit = 1048576;
// Cap on the characters taken from one cell, counted before escaping, so an "&" uses up one and
// not five.
constexpr qsizetype kMaxScalars = 32767;

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Counts code points by skipping the second half of each surrogate pair: a letter and an emoji are
// three UTF-16 units but count as 2.
int64_t scalarCount(QStringView text) {
    int64_t n = 0;
    for (QChar c : text) {
        if (!c.isLowSurrogate()) {
            ++n;
        }
    }
    return n;
}

// The part names here must match the entry names the constructor gives the zip; a part added there
// needs its type declared here unless the default for its extension fits.
QByteArray contentTypes() {
    return QByteArray(kDecl) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/"
           ">"
           "</Types>";
}

QByteArray packageRels() {
    return QByteArray(kDecl) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "officeDocument\" "
           "Target=\"xl/workbook.xml\"/></Relationships>";
}

// The sheet's r:id points at the entry of the same Id in workbookRels(), so the two must change
// together.
QByteArray workbook() {
    return QByteArray(kDecl) + "<workbook xmlns=\"" + kMain +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<sheets><sheet name=\"Export\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

QByteArray workbookRels() {
    return QByteArray(kDecl) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/></Relationships>";
}

// Cells choose a format by position in cellXfs: 0 is plain, 1 takes the second font, which is
// bold. The constructor passes 1 for the header row, so the order matters.
QByteArray styles() {
    return QByteArray(kDecl) + "<styleSheet xmlns=\"" + kMain +
           "\"><fonts count=\"2\"><font><sz val=\"12\"/><name val=\"Calibri\"/></font><font><b/>"
           "<sz val=\"12\"/><name val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill>"
           "<patternFill patternType=\"none\"/></fill><fill><patternFill "
           "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/>"
           "<top/><bottom/><diagonal/></border></borders><cellStyleXfs count=\"1\"><xf "
           "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs "
           "count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
           "applyFont=\"1\"/></cellXfs></styleSheet>";
}

} // namespace

XLSXWriter::Kind XLSXWriter::kindOf(uint32_t oid) {
    if (TypeOID::isNumeric(oid)) {
        return Kind::number;
    }
    return TypeOID::isBoolean(oid) ? Kind::boolean : Kind::text;
}

// Letters count from 1 with no zero digit, hence the n - 1 in both steps. Index 27 starts as n =
// 28: remainder 1 gives "B", n becomes 1, remainder 0 puts "A" in front, and the result is "AB". A
// negative index below zero gives an empty string.
QString XLSXWriter::columnName(int64_t index) {
    QString out;
    int64_t n = index + 1;
    while (n > 0) {
        const int64_t rem = (n - 1) % 26;
        out.prepend(QChar(u'A' + char16_t(rem)));
        n = (n - 1) / 26;
    }
    return out;
}

namespace {

// Strict decimal only: strtod would also take hex ("0x1A"), "inf" and "nan".
template <class View>
bool numberText(View text) {
    // Lets one scan serve both UTF-16 and UTF-8 text, so the two isNumber() overloads accept the
    // same forms.
    const auto at = [&text](qsizetype k) -> char16_t {
        if constexpr (std::is_same_v<View, QStringView>) {
            return text[k].unicode();
        } else {
            return char16_t(uchar(text[k]));
        }
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (at(i) == u'+' || at(i) == u'-')) {
        ++i;
    }
    // Counts digits from the first nonzero one on, across the decimal point: "0.00120" has 3.
    // Later zeros count too, so "1000" has 4.
    int significant = 0;
    bool leading = true;
    bool anyDigit = false;
    const auto digits = [&] {
        while (i < n && at(i) >= u'0' && at(i) <= u'9') {
            anyDigit = true;
            if (at(i) != u'0') {
                leading = false;
            }
            if (!leading) {
                ++significant;
            }
            ++i;
        }
    };
    digits();
    if (i < n && at(i) == u'.') {
        ++i;
        digits();
    }
    // Refuses an empty text, a lone sign, "." and "e5", while ".5" and "5." pass.
    if (!anyDigit) {
        return false;
    }
    if (i < n && (at(i) == u'e' || at(i) == u'E')) {
        ++i;
        if (i < n && (at(i) == u'+' || at(i) == u'-')) {
            ++i;
        }
        const qsizetype start = i;
        while (i < n && at(i) >= u'0' && at(i) <= u'9') {
            ++i;
        }
        if (i == start) {
            return false;
        }
    }
    // Text left over, even a space, refuses the value. A double keeps any decimal of up to 15
    // significant digits; a 16-digit number such as 1234567890123456 therefore goes out as text,
    // where no digit can change.
    if (i != n || significant > 15) {
        return false;
    }
    bool ok = false;
    double v = 0;
    if constexpr (std::is_same_v<View, QStringView>) {
        v = QLocale::c().toDouble(text, &ok);
    } else {
        v = text.toDouble(&ok);
    }
    // Catches a well-formed number beyond the range of a double, such as "1e400".
    return ok && std::isfinite(v);
}

// Appends the XML text of a UTF-8 cell as escape() writes it. Cells of ASCII alone are
// escaped byte by byte; any other goes through escape() itself.
void appendEscapedUTF8(QByteArray& out, QByteArrayView text) {
    const qsizetype start = out.size();
    // Cutting by bytes equals cutting by characters only because the loop below sends away any
    // text with a non-ASCII byte, even one past the cap.
    const qsizetype n = std::min<qsizetype>(text.size(), kMaxScalars);
    const char* p = text.data();
    qsizetype run = 0; // bytes at the end of p[0, i) not yet appended
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (uchar(p[i]) >= 0x80) {
            out.resize(start);
            out += XLSXWriter::escape(QString::fromUtf8(text)).toUtf8();
            return;
        }
    }
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(p[i]);
        const char* entity = nullptr;
        switch (c) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\r':
            entity = "&#13;";
            break;
        default:
            if (c >= 32 || c == '\t' || c == '\n') {
                ++run;
                continue;
            }
            break;
        }
        // Copies the plain stretch before this character in one go. For "a&b" that is "a", then
        // the entity, and the append after the loop brings "b". A control character has no entity
        // and so is left out.
        out.append(p + i - run, run);
        run = 0;
        if (entity) {
            out.append(entity);
        }
    }
    out.append(p + n - run, run);
}

// Gives the same count as scalarCount() on the decoded text, so both row methods arrive at the
// same widths; pure ASCII skips the decoding.
int64_t scalarCountUTF8(QByteArrayView text) {
    int64_t n = 0;
    for (const char c : text) {
        if (uchar(c) >= 0x80) {
            return scalarCount(QString::fromUtf8(text));
        }
        ++n;
    }
    return n;
}

} // namespace

bool XLSXWriter::isNumber(QStringView text) {
    return numberText(text);
}

bool XLSXWriter::isNumber(QByteArrayView text) {
    return numberText(text);
}

// The cap counts source characters, including those dropped, so the result can be longer than the
// cap but never ends inside an entity or a surrogate pair.
QString XLSXWriter::escape(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype scalars = 0;
    for (qsizetype i = 0; i < text.size() && scalars < kMaxScalars; ++i, ++scalars) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            // Steps over the second half here and the loop steps on once more, so a pair counts as
            // one character.
            out += text[++i];
            continue;
        }
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\t':
        case u'\n':
            out += c;
            break;
        case u'\r':
            // A reader's XML parser turns a raw CR (and CR LF) into LF; a reference survives.
            out += u"&#13;";
            break;
        default:
            // XML 1.0 has no way to write these characters, not even as references, and one of
            // them would make the sheet unreadable. A surrogate that gets here has no partner, as
            // pairs were handled above.
            if (c.unicode() < 32 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF ||
                c.isSurrogate()) {
                break;
            }
            out += c;
        }
    }
    return out;
}

XLSXWriter::XLSXWriter(const QList<PGColumn>& columns, bool header, const QString& destination)
    : m_header(header) {
    for (const PGColumn& c : columns) {
        m_kinds << kindOf(c.typeOID);
        m_names << c.name;
        // Names count towards the widths even when no header row is written.
        m_widths << scalarCount(c.name) + 2;
    }
    m_file = std::make_unique<QSaveFile>(destination);
    if (!m_file->open(QIODevice::WriteOnly)) {
        throw TransferFiles::fileError(*m_file);
    }
    // The sheet goes last, so that its data is deflated into the file as it comes.
    m_zip = std::make_unique<ZipWriter>(*m_file);
    m_zip->add(QStringLiteral("[Content_Types].xml"), contentTypes());
    m_zip->add(QStringLiteral("_rels/.rels"), packageRels());
    m_zip->add(QStringLiteral("xl/workbook.xml"), workbook());
    m_zip->add(QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRels());
    m_zip->add(QStringLiteral("xl/styles.xml"), styles());
    // From here until endWritten() the file takes only the sheet's data, so no other part can be
    // added in between.
    m_zip->beginWritten(QStringLiteral("xl/worksheets/sheet1.xml"));
    m_deflating = std::make_unique<DeflatingFile>(*m_file);
    // The limit is checked after a whole row, so the extra space lets the last row overshoot
    // without a reallocation; a longer row just makes the buffer grow.
    m_buffer.reserve(kBufferLimit + 65536);
    m_buffer += kDecl;
    m_buffer += "<worksheet xmlns=\"";
    m_buffer += kMain;
    m_buffer += "\">";
    if (m_header) {
        // Goes straight into the buffer because the format wants sheetViews before cols and
        // sheetData. The header row itself is held like any other row.
        m_buffer += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" "
                    "topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                    "</sheetView></sheetViews>";
        QList<std::optional<QString>> names;
        for (const QString& n : std::as_const(m_names)) {
            names << n;
        }
        addRow(names, 1, false);
    }
}

// Leaving without finish(), as after a failed export, discards the unfinished output.
XLSXWriter::~XLSXWriter() {
    // The deflating thread writes into the file until it has gone. An uncommitted save file
    // removes what it wrote.
    m_deflating.reset();
    m_zip.reset();
    m_file.reset();
}

// With `typed` false every cell becomes text in format `style`, as the header needs; with it true,
// cells follow their column's kind as in addUTF8Row() and `style` is ignored.
void XLSXWriter::addRow(const QList<std::optional<QString>>& cells, int style, bool typed) {
    QByteArrayView number;
    QByteArray& xml = beginRow(number);
    const QByteArray rowText = number.toByteArray();
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const auto& cell = cells[i];
        // A null leaves no cell at all, while an empty string gives an empty text cell. The gap is
        // harmless since each cell names its own position.
        if (!cell) {
            continue;
        }
        const QByteArray ref = columnName(i).toLatin1() + rowText;
        const Kind kind = i < m_kinds.size() ? m_kinds[i] : Kind::text;
        // The value decides as well as the column: a "NaN" in a numeric column falls through to
        // text.
        if (typed && kind == Kind::number && isNumber(*cell)) {
            xml += "<c r=\"" + ref + "\"><v>" + cell->toLatin1() + "</v></c>";
        } else if (typed && kind == Kind::boolean && (*cell == u"t" || *cell == u"f")) {
            xml += "<c r=\"" + ref + "\" t=\"b\"><v>" + (*cell == u"t" ? "1" : "0") + "</v></c>";
        } else {
            xml += "<c r=\"" + ref + "\"";
            if (!typed) {
                xml += " s=\"" + QByteArray::number(style) + "\"";
            }
            xml += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
            xml += escape(*cell).toUtf8();
            xml += "</t></is></c>";
        }
    }
    xml += "</row>";
    if (m_sheetDataStarted) {
        if (m_buffer.size() > kBufferLimit) {
            flushBuffer();
        }
        return;
    }
    // Bold header text gets one more character of room than data.
    const int64_t extra = typed ? 1 : 2;
    for (qsizetype i = 0; i < m_widths.size() && i < cells.size(); ++i) {
        const int64_t chars = cells[i] ? scalarCount(*cells[i]) : 0;
        m_widths[i] = std::max(m_widths[i], chars + extra);
    }
    // The held copy stays intact when beginRow() clears m_row, as QByteArray copies on write.
    m_heldRows << m_row;
    if (m_heldRows.size() >= kHeldRows) {
        startSheetData();
    }
}

// Builds each column's letters once and keeps them for later rows. A later call may grow the list,
// so use the reference before asking for another column.
const QByteArray& XLSXWriter::columnReference(qsizetype index) {
    while (m_columnRefs.size() <= index) {
        m_columnRefs << columnName(m_columnRefs.size()).toLatin1();
    }
    return m_columnRefs[index];
}

// Starts a row in the buffer, or in m_row while rows are still held. `number` views m_rowDigits
// and is valid until the next call. The limit counts the header row and is checked before anything
// changes, so a refused row leaves no trace.
QByteArray& XLSXWriter::beginRow(QByteArrayView& number) {
    if (m_rowCount >= kMaxRows) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("Excel holds at most ") +
                          QLocale().toString(qlonglong(kMaxRows)) +
                          QStringLiteral(" rows. Export these as CSV instead."));
    }
    const int64_t r = ++m_rowCount;
    const auto written = std::to_chars(m_rowDigits, m_rowDigits + sizeof m_rowDigits, r);
    number = QByteArrayView(m_rowDigits, written.ptr - m_rowDigits);
    QByteArray& xml = m_sheetDataStarted ? m_buffer : m_row;
    if (!m_sheetDataStarted) {
        m_row.resize(0);
    }
    xml.append("<row r=\"");
    xml.append(number);
    xml.append("\">");
    return xml;
}

void XLSXWriter::addUTF8Row(const std::optional<QByteArrayView>* cells, qsizetype count) {
    QByteArrayView number;
    QByteArray& xml = beginRow(number);
    for (qsizetype i = 0; i < count; ++i) {
        const auto& cell = cells[i];
        if (!cell) {
            continue;
        }
        const Kind kind = i < m_kinds.size() ? m_kinds[i] : Kind::text;
        xml.append("<c r=\"");
        xml.append(columnReference(i));
        xml.append(number);
        if (kind == Kind::number && isNumber(*cell)) {
            xml.append("\"><v>");
            // The bytes can go in unescaped because isNumber() admits only digits, signs, a point
            // and an exponent letter.
            xml.append(*cell);
            xml.append("</v></c>");
        } else if (kind == Kind::boolean && cell->size() == 1 &&
                   (cell->front() == 't' || cell->front() == 'f')) {
            xml.append(cell->front() == 't' ? "\" t=\"b\"><v>1</v></c>"
                                            : "\" t=\"b\"><v>0</v></c>");
        } else {
            xml.append("\" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
            appendEscapedUTF8(xml, *cell);
            xml.append("</t></is></c>");
        }
    }
    xml.append("</row>");
    if (m_sheetDataStarted) {
        if (m_buffer.size() > kBufferLimit) {
            flushBuffer();
        }
        return;
    }
    for (qsizetype i = 0; i < m_widths.size() && i < count; ++i) {
        const int64_t chars = cells[i] ? scalarCountUTF8(*cells[i]) : 0;
        m_widths[i] = std::max(m_widths[i], chars + 1);
    }
    m_heldRows << m_row;
    if (m_heldRows.size() >= kHeldRows) {
        startSheetData();
    }
}

// Hands the full chunk over and starts an empty buffer, which has to reserve its space again.
void XLSXWriter::flushBuffer() {
    m_deflating->append(std::exchange(m_buffer, QByteArray()));
    m_buffer.reserve(kBufferLimit + 65536);
}

// Runs once, at the last held row or from finish(). Widths must be settled by now, since cols
// comes before the rows in the sheet; longer cells in later rows no longer widen a column.
void XLSXWriter::startSheetData() {
    m_sheetDataStarted = true;
    if (!m_widths.isEmpty()) {
        m_buffer += "<cols>";
        for (qsizetype i = 0; i < m_widths.size(); ++i) {
            const QByteArray n = QByteArray::number(i + 1);
            // Keeps widths between 7 and 61: a column "id" with short values measures 4 and
            // becomes 6 + 1, and an 80-character cell measures 81 and becomes 60 + 1.
            const int64_t w = std::clamp<int64_t>(m_widths[i], 6, 60) + 1;
            m_buffer += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" +
                        QByteArray::number(qlonglong(w)) + "\" customWidth=\"1\"/>";
        }
        m_buffer += "</cols>";
    }
    m_buffer += "<sheetData>";
    for (const QByteArray& row : std::as_const(m_heldRows)) {
        m_buffer += row;
    }
    m_heldRows.clear();
}

void XLSXWriter::finish() {
    // An export too short to fill the held rows, or with none, has its widths and rows written
    // only now.
    if (!m_sheetDataStarted) {
        startSheetData();
    }
    m_buffer += "</sheetData>";
    // The range covers the header and all data: 3 columns and 10 data rows give "A1:C11", as
    // m_rowCount includes the header.
    if (m_header && m_rowCount > 0 && !m_names.isEmpty()) {
        m_buffer += "<autoFilter ref=\"A1:" + columnName(m_names.size() - 1).toLatin1() +
                    QByteArray::number(qlonglong(m_rowCount)) + "\"/>";
    }
    m_buffer += "</worksheet>";
    m_deflating->append(std::exchange(m_buffer, QByteArray()));
    // Ends the sheet's data before its checksum and size are read for the zip entry.
    m_deflating->finish();
    m_zip->endWritten(m_deflating->crc(), m_deflating->size());
    m_zip->finish();
    // Only the commit puts the finished file in the destination's place, so a failure in any
    // earlier step leaves an existing file there untouched.
    if (!m_file->commit()) {
        throw TransferFiles::fileError(*m_file);
    }
}

} // namespace velto
