/*
 * Keeps a text as an ordered list of slices into shared strings and edits it by splitting,
 * removing and inserting slices. The slice lengths add up to m_size and no slice is empty, which
 * the position arithmetic relies on. replace cuts the list at both ends of the edit with splitAt,
 * changes what lies between, and lets mergeAround keep the list short. Since lists and strings are
 * implicitly shared, a change leaves copies taken earlier untouched.
 */
#include "VeltoUI/editor/PieceText.h"

#include <algorithm>
#include <utility>

namespace velto {
namespace {

// Pieces up to this many units are copied into one, and typing grows its own piece up to it:
// a few kilobytes, nothing next to the text, and the piece list stays short.
constexpr qsizetype kSmallPiece = 4096;

} // namespace

// An empty text gets no piece at all. The size is read before the string is moved away.
PieceText::PieceText(QString text) {
    m_size = text.size();
    if (m_size > 0) {
        m_pieces.append(Piece{std::move(text), 0, m_size});
    }
}

QString PieceText::toString() const {
    if (m_pieces.isEmpty()) {
        return QString();
    }
    const Piece& first = m_pieces.front();
    // A lone piece qualifies only if it covers its whole string; a slice has to be copied out.
    if (m_pieces.size() == 1 && first.from == 0 && first.length == first.buffer.size()) {
        return first.buffer;
    }
    QString whole;
    whole.reserve(m_size);
    for (const Piece& piece : m_pieces) {
        whole.append(piece.view());
    }
    return whole;
}

// Also copies a single slice out, which drops this text's hold on the larger string behind it. The
// characters then lie in new memory, so the next equalsSharing with the old string has to read
// them.
void PieceText::collapse() {
    if (m_pieces.size() > 1 ||
        (m_pieces.size() == 1 && m_pieces.front().length != m_pieces.front().buffer.size())) {
        *this = PieceText(toString());
    }
}

// With pieces of 5 and 4 units, position 7 cuts the second into 2 and 2 and returns 2. A position
// on a border cuts nothing, so no empty piece arises.
qsizetype PieceText::splitAt(qsizetype position) {
    qsizetype offset = 0;
    for (qsizetype i = 0; i < m_pieces.size(); ++i) {
        const qsizetype length = m_pieces.at(i).length;
        if (position == offset) {
            return i;
        }
        if (position < offset + length) {
            Piece& left = m_pieces[i];
            const qsizetype inside = position - offset;
            Piece right{left.buffer, left.from + inside, left.length - inside};
            // Shortened before the insert, which may move the list's storage and leave the
            // reference dangling.
            left.length = inside;
            m_pieces.insert(i + 1, std::move(right));
            return i + 1;
        }
        offset += length;
    }
    return m_pieces.size();
}

// After a merge the index stays, so the joined piece is tried against its next neighbour, and `at`
// drops by one because the pieces behind moved up.
void PieceText::mergeAround(qsizetype at) {
    qsizetype i = std::max<qsizetype>(0, at - 1);
    while (i + 1 < m_pieces.size() && i <= at + 1) {
        const Piece& a = m_pieces.at(i);
        const Piece& b = m_pieces.at(i + 1);
        if (a.buffer.constData() == b.buffer.constData() && a.from + a.length == b.from) {
            m_pieces[i].length += b.length; // they continue each other in one string
        } else if (a.buffer.size() + b.buffer.size() <= kSmallPiece) {
            // Small strings of their own only: a slice of a big one stays where it lies.
            QString joined;
            joined.reserve(a.length + b.length);
            joined.append(a.view());
            joined.append(b.view());
            const qsizetype length = joined.size();
            m_pieces[i] = Piece{std::move(joined), 0, length};
        } else {
            ++i;
            continue;
        }
        m_pieces.removeAt(i + 1);
        --at;
    }
}

void PieceText::replace(qsizetype position, qsizetype removed, QStringView added) {
    position = std::clamp<qsizetype>(position, 0, m_size);
    removed = std::clamp<qsizetype>(removed, 0, m_size - position);
    if (removed == 0 && added.isEmpty()) {
        return;
    }
    // The second cut lies at or after the first, so the first index stays valid. Replacing 3 units
    // at 2 in "abcdef" by "X" cuts ab, cde, f, leaves ab, X, f, and the merge makes one piece
    // "abXf" of size 6 - 3 + 1 = 4.
    const qsizetype first = splitAt(position);
    const qsizetype last = splitAt(position + removed);
    m_pieces.remove(first, last - first);
    m_size -= removed;
    if (!added.isEmpty()) {
        bool appended = false;
        if (first > 0) {
            // Typing: the piece typed before grows, while its own string is small (a
            // shared big one would be copied whole).
            const Piece& before = m_pieces.at(first - 1);
            // The piece must reach the end of its string, or the appended characters would not
            // follow it directly.
            if (before.from + before.length == before.buffer.size() &&
                before.buffer.size() + added.size() <= kSmallPiece) {
                Piece& grown = m_pieces[first - 1];
                grown.buffer.append(added);
                grown.length += added.size();
                appended = true;
            }
        }
        if (!appended) {
            m_pieces.insert(first, Piece{added.toString(), 0, added.size()});
        }
        m_size += added.size();
    }
    mergeAround(first);
}

// The equal sizes checked first keep each slice of `other` within bounds. Adopting its memory
// changes the piece list, so a copy taken before no longer counts as the same snapshot.
bool PieceText::equalsSharing(const QString& other) {
    if (m_size != other.size()) {
        return false;
    }
    const QChar* base = other.constData();
    bool moved = false;
    bool equal = true;
    qsizetype offset = 0;
    for (qsizetype i = 0; i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces.at(i);
        const QStringView mine = piece.view();
        const qsizetype length = piece.length;
        if (mine.constData() == base + offset) {
            offset += length;
            continue;
        }
        const QStringView theirs = QStringView(other).sliced(offset, length);
        if (mine == theirs) {
            m_pieces[i] = Piece{other, offset, length};
            moved = true;
            offset += length;
            continue;
        }
        // The equal start moves too: the next comparison starts where they differ.
        const qsizetype same =
            std::mismatch(mine.begin(), mine.end(), theirs.begin()).first - mine.begin();
        if (same > 0) {
            Piece rest{piece.buffer, piece.from + same, length - same};
            m_pieces[i] = Piece{other, offset, same};
            m_pieces.insert(i + 1, std::move(rest));
            moved = true;
        }
        equal = false;
        break;
    }
    if (moved) {
        // Pieces adopted side by side now continue each other in one string, so they are joined by
        // length alone, without copying characters.
        for (qsizetype i = 0; i + 1 < m_pieces.size();) {
            const Piece& a = m_pieces.at(i);
            const Piece& b = m_pieces.at(i + 1);
            if (a.buffer.constData() == b.buffer.constData() && a.from + a.length == b.from) {
                m_pieces[i].length += b.length;
                m_pieces.removeAt(i + 1);
            } else {
                ++i;
            }
        }
    }
    return equal;
}

// Copies share one list until either is changed, which gives the changed one a list of its own;
// the address therefore tells them apart.
bool PieceText::isSameSnapshot(const PieceText& other) const {
    return m_size == other.m_size && m_pieces.constData() == other.m_pieces.constData();
}

// Joins the texts only when sizes match and the snapshots differ, as that may copy both whole.
bool PieceText::operator==(const PieceText& other) const {
    return m_size == other.m_size && (isSameSnapshot(other) || toString() == other.toString());
}

} // namespace velto
