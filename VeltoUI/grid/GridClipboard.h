#pragma once

// The grid's exchange with the system clipboard: a copied block goes out as plain text for
// other programs and as exact JSON under the grid's own format (keeps NULL apart from the
// text "NULL"); a paste prefers the exact form and otherwise makes rows out of foreign text
// (tab-separated, rectangular comma-separated, or one value per line). Main thread only.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class GridClipboard {
public:
    /// Rows of cells; an absent text is SQL NULL. Rows need not be of equal length.
    using Block = QList<QList<std::optional<QString>>>;
    using Fields = QList<QStringList>;

    /// "com.dunfeltix.velto.cells".
    static const QString& cellsFormat();
    /// Bigger clipboard contents than this are not read (a paste never eats the memory).
    static constexpr qsizetype maxReadBytes = qsizetype(256) * 1024 * 1024;

    /// Replaces the clipboard with the text and the block's exact form.
    static void copy(const QString& text, const Block& block);
    /// Replaces the clipboard with plain text alone (a column's name).
    static void copyPlainText(const QString& text);
    /// A copy whose contents are built elsewhere (off the main thread) takes its turn here,
    /// on the main thread, when it starts.
    static uint64_t beginLaterCopy();
    /// Puts the text and an encoded block on the clipboard, unless the clipboard changed or
    /// another later copy began since `turn`: a stale copy never replaces a newer one.
    /// Main thread only; whether it was put.
    static bool finishLaterCopy(uint64_t turn, const QString& text, const QByteArray& encoded);
    /// The clipboard offers the grid's format or plain text.
    static bool canPaste();
    /// The block to paste: the exact form when it holds at least one row, else the plain
    /// text through parseText with empty fields and "NULL" as NULL; absent when nothing.
    static std::optional<Block> read();

    /// Compact JSON: [["a",null],["b"]].
    static QByteArray encode(const Block& block);
    /// encode's rows without the outer brackets, for a block built in parts and joined.
    static QByteArray encodeRows(const Block& block);
    /// Absent unless the bytes are an array of arrays of strings or nulls.
    static std::optional<Block> decode(const QByteArray& bytes);
    /// Foreign text to rows of fields. Line breaks are normalised to LF and only the final
    /// one is dropped, so empty rows the text really has are kept; text of nothing but line
    /// breaks gives no rows. Tabs win; commas only when rectangular with ≥ 2 rows and
    /// ≥ 2 columns; else one field per line.
    static Fields parseText(const QString& text);
    /// Quote-aware split; always at least one row of one field.
    static Fields parseDelimited(const QString& text, QChar delimiter);
    /// parseText with empty fields and the exact text "NULL" made NULL; absent for no rows.
    static std::optional<Block> blockFromText(const QString& text);

private:
    static void appendRows(QByteArray& out, const Block& block);
};

} // namespace velto
