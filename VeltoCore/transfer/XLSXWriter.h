#pragma once

// An Excel workbook (SpreadsheetML) with one sheet "Export", written as rows arrive into a
// save file for its destination: the workbook's other parts first, then the sheet XML,
// deflated on a thread of its own straight into the file, its zip header completed at the
// end. The first 200 rows are held back to size the columns. Memory stays at those rows
// plus a few buffers of about 1 MiB. One writer per export, one thread at a time.

#include "ClientCore/PGColumn.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSaveFile>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>

namespace velto {

class DeflatingFile;
class ZipWriter;

class XLSXWriter {
public:
    enum class Kind { number, boolean, text };
    /// Rows per sheet, the header row included.
    static constexpr int64_t kMaxRows = 1048576;

    /// Opens a save file for `destination` (its failure is thrown), writes the workbook's
    /// other parts and, with `header`, adds the names as a bold, frozen first row. The
    /// destination itself is written only by finish(): a writer let go before leaves what
    /// was there, and its save file goes.
    XLSXWriter(const QList<PGColumn>& columns, bool header, const QString& destination);
    ~XLSXWriter();
    XLSXWriter(const XLSXWriter&) = delete;
    XLSXWriter& operator=(const XLSXWriter&) = delete;

    /// One row, a cell per column (none: NULL, a gap). Data rows: style 0, typed. Past
    /// kMaxRows: unsupported, "Excel holds at most 1,048,576 rows. Export these as CSV
    /// instead.", and nothing is added.
    void addRow(const QList<std::optional<QString>>& cells, int style = 0, bool typed = true);
    /// The same for a data row of UTF-8 cells (`count` of them; none: NULL), written from
    /// the bytes as they are: the XML is the one addRow writes for the decoded texts.
    void addUTF8Row(const std::optional<QByteArrayView>* cells, qsizetype count);
    /// Completes the sheet and the workbook and commits the save file over the destination,
    /// only on success: a failure leaves what was there.
    void finish();

    int64_t rowCount() const { return m_rowCount; }

    static Kind kindOf(uint32_t typeOID);
    /// Column letters of a 0-based index: A … Z, AA …
    static QString columnName(int64_t index);
    /// A strict decimal Excel can hold exactly enough: optional sign, digits with an
    /// optional fraction and exponent, finite, at most 15 significant digits.
    static bool isNumber(QStringView text);
    static bool isNumber(QByteArrayView text);
    /// XML text escaping; drops controls but tab, LF, CR and U+FFFE/U+FFFF; writes CR as
    /// "&#13;" (a raw one reads back as LF); keeps at most 32767 scalars.
    static QString escape(QStringView text);

private:
    void startSheetData();
    /// Opens a row's element in the buffer (or the scratch row while rows are held) and
    /// gives its number's digits.
    QByteArray& beginRow(QByteArrayView& number);
    void endRow(QByteArray& xml);
    const QByteArray& columnReference(qsizetype index);
    void flushBuffer();

    QList<Kind> m_kinds;
    QStringList m_names;
    bool m_header = true;
    std::unique_ptr<QSaveFile> m_file;
    std::unique_ptr<ZipWriter> m_zip;
    std::unique_ptr<DeflatingFile> m_deflating;
    QByteArray m_buffer;
    int64_t m_rowCount = 0;
    QList<QByteArray> m_heldRows;
    QList<int64_t> m_widths;
    QList<QByteArray> m_columnRefs; ///< column letters by index, made once
    QByteArray m_row;               ///< a held row while it is made
    char m_rowDigits[24] = {};
    bool m_sheetDataStarted = false;
};

} // namespace velto
