#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace velto {

/// A text held as pieces of shared strings: an edit copies only the few characters it
/// touches, and a copy of the whole text is one shared reference, so the editor can hand its
/// text to another thread without making it. A value; reading copies on any thread is safe
/// (the pieces are Qt's implicitly shared strings), changing one belongs to its owner.
///
/// Pieces that still lie in the memory of the string the text was made from (a file read, a
/// saved text) are that string's own characters: comparing with it skips them, so whether
/// an edited text still equals its saved text costs what the edits touched, not the text.
class PieceText {
public:
    PieceText() = default;
    /// The text as one piece: `text` itself, shared, not copied.
    explicit PieceText(QString text);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    /// The pieces it is held in (0 for the empty text).
    qsizetype pieceCount() const { return m_pieces.size(); }

    /// The whole text: the string itself when it is one whole string, else the pieces joined
    /// (one pass over the text). Any thread.
    QString toString() const;
    /// As one piece again (after a join, so that the next toString costs nothing).
    void collapse();
    /// Calls `f` with each piece's characters in order, without joining them. Any thread.
    template <typename F>
    void forEachPiece(F&& f) const {
        for (const Piece& piece : m_pieces) {
            f(piece.view());
        }
    }

    /// Replaces `removed` units at `position` with `added`; both are clamped into the text.
    void replace(qsizetype position, qsizetype removed, QStringView added);

    /// Whether it holds the same characters as `other`. Pieces that lie in `other`'s memory
    /// are equal without a look; pieces found equal elsewhere are moved into `other`'s memory
    /// (the text stays the same), so a second comparison with it costs almost nothing.
    bool equalsSharing(const QString& other);
    /// Whether it is this very snapshot: nothing was changed since one was copied from the
    /// other (or from a common source). Cheap; false says nothing about the characters.
    bool isSameSnapshot(const PieceText& other) const;

    /// Character-wise equality (no sharing).
    bool operator==(const PieceText& other) const;

private:
    struct Piece {
        QString buffer;
        qsizetype from = 0;
        qsizetype length = 0;
        QStringView view() const { return QStringView(buffer).sliced(from, length); }
    };
    /// The index of the piece starting at `position`, splitting the piece it lies in; the
    /// piece count when it is the end.
    qsizetype splitAt(qsizetype position);
    /// Joins neighbours around index `at` that continue each other in one string, or that are
    /// small enough to copy into one.
    void mergeAround(qsizetype at);

    QList<Piece> m_pieces;
    qsizetype m_size = 0;
};

} // namespace velto
