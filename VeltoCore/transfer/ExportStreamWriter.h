#pragma once

// The writers between an export's byte chunks and its file. PassThroughWriter (CSV, TSV,
// JSON Lines: the chunks are the file), JSONArrayWriter (one object per line becomes an
// indented array), CopyTextJSONWriter (the same from COPY's text format) and InsertWriter
// (one row tuple per line becomes INSERT statements).
// Each holds at most one unfinished line; a writer serves one run and one thread.

#include "VeltoCore/transfer/ExportOptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>

namespace velto {

class ExportStreamWriter {
public:
    virtual ~ExportStreamWriter() = default;
    /// Bytes written before the first chunk.
    virtual QByteArray prologue() = 0;
    /// The bytes to write for one chunk (possibly none).
    virtual QByteArray transform(const QByteArray& chunk) = 0;
    /// The same bytes, appended to `out`.
    virtual void transformInto(QByteArray& out, const char* data, qsizetype length) {
        out += transform(QByteArray::fromRawData(data, length));
    }
    /// Bytes written after the last chunk; leaves no unfinished line behind.
    virtual QByteArray finish() = 0;
};

/// Cuts chunks into lines at line feeds; a carriage return is an ordinary byte.
class LineSplitter {
public:
    /// The chunk's complete lines, without their line feeds; the rest waits in partial().
    QList<QByteArray> split(const QByteArray& chunk);
    /// Calls `line(data, length)` for each complete line, without copying the ones that
    /// lie wholly in the chunk; the rest waits in partial().
    template <class Line>
    void each(const char* data, qsizetype length, Line&& line);
    const QByteArray& partial() const { return m_partial; }
    /// Empties the unfinished tail and gives it.
    QByteArray takePartial();

private:
    QByteArray m_partial;
};

template <class Line>
void LineSplitter::each(const char* data, qsizetype length, Line&& line) {
    const char* p = data;
    const char* const end = data + length;
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf) {
            m_partial.append(p, end - p);
            return;
        }
        if (m_partial.isEmpty()) {
            line(p, qsizetype(lf - p));
        } else {
            m_partial.append(p, lf - p);
            line(m_partial.constData(), m_partial.size());
            m_partial.resize(0);
        }
        p = lf + 1;
    }
}

class PassThroughWriter final : public ExportStreamWriter {
public:
    QByteArray prologue() override { return {}; }
    QByteArray transform(const QByteArray& chunk) override { return chunk; }
    QByteArray finish() override { return {}; }
};

class JSONArrayWriter final : public ExportStreamWriter {
public:
    QByteArray prologue() override { return {}; }
    QByteArray transform(const QByteArray& chunk) override;
    void transformInto(QByteArray& out, const char* data, qsizetype length) override;
    /// "\n]\n" after rows, exactly "[]\n" without any.
    QByteArray finish() override;

private:
    void appendLine(QByteArray& out, const char* line, qsizetype length);
    LineSplitter m_lines;
    int64_t m_count = 0;
};

/// One JSON value per row of COPY's text format, its backslash escapes undone, written as an
/// indented array (as JSONArrayWriter) or one value per line. A line break inside a value
/// can only be a json column's own whitespace; in lines it becomes a space, so each row stays
/// one line.
class CopyTextJSONWriter final : public ExportStreamWriter {
public:
    explicit CopyTextJSONWriter(bool array) : m_array(array) {}
    QByteArray prologue() override { return {}; }
    QByteArray transform(const QByteArray& chunk) override;
    void transformInto(QByteArray& out, const char* data, qsizetype length) override;
    QByteArray finish() override;

private:
    void appendRow(QByteArray& out, const char* row, qsizetype length);
    bool m_array;
    LineSplitter m_lines;
    int64_t m_count = 0;
};

class InsertWriter final : public ExportStreamWriter {
public:
    /// The table is written as the options give it (trimmed; "exported" when empty), the
    /// column names quoted for the options' dialect. SQL Server gets at most 1000 rows
    /// per statement (its row-constructor limit).
    InsertWriter(const ExportOptions& options, const QStringList& columns);
    QByteArray prologue() override;
    QByteArray transform(const QByteArray& chunk) override;
    QByteArray finish() override;

    const QString& prefix() const { return m_prefix; }
    int64_t perStatement() const { return m_perStatement; }

private:
    void appendLine(QByteArray& out, const QByteArray& line);
    QString m_prefix;
    QByteArray m_prefixBytes;
    int64_t m_perStatement = 1;
    bool m_transaction = true;
    LineSplitter m_lines;
    int64_t m_inStatement = 0;
    QString m_begin;
};

} // namespace velto
