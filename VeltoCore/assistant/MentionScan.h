#pragma once

// The words of a text read in parts, as SchemaContext::mentionedWords reads a whole text: the
// text lower-cased, then cut into runs of letters, numbers and "_". A word may run across two
// parts, and so may a surrogate pair. Given a catalog, the scan keeps only the words that
// could name one of its relations as SchemaContext::isMentioned reads them (a name, with an
// "s" added, without its final "s"): a digest or supplement built from them is the one built
// from every word of the text, and the set stays as small as the catalog however long the
// text is (a 10 MB script has a hundred thousand different words).
//
// Any thread; one owner.

#include "VeltoCore/catalog/Catalog.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace velto {

class MentionScan {
public:
    /// Keeps every word.
    MentionScan() = default;
    /// Keeps the words that could name a relation of `catalog`.
    explicit MentionScan(const Catalog& catalog);

    /// The next part of the text.
    void add(QStringView part);
    /// The words of the parts added so far, lower-cased; the scan is over.
    QSet<QString> finish();

    /// A word's characters: letters, numbers and "_".
    static bool isWordCharacter(char32_t c) { return c == U'_' || QChar::isLetterOrNumber(c); }

private:
    void addWhole(QStringView units);
    void scanLowered(QStringView lowered);
    void keep(QStringView word);

    std::optional<QSet<QString>> m_names; ///< the words kept, when filtered
    qsizetype m_shortest = 0;
    qsizetype m_longest = 0;
    QSet<QString> m_words;
    QString m_current;     ///< a word that reached the end of the last part
    QString m_pendingHigh; ///< a high surrogate that ended the last part
};

} // namespace velto
