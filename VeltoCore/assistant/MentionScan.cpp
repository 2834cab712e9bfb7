#include "VeltoCore/assistant/MentionScan.h"

#include <algorithm>
#include <limits>

namespace velto {

namespace {

// Lower-cased a block at a time: a block's copy stays small however long the part is.
constexpr qsizetype kBlock = 64 * 1024;

bool allWordCharacters(QStringView text) {
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        char32_t code = c.unicode();
        qsizetype width = 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text[i + 1]);
            width = 2;
        }
        if (!MentionScan::isWordCharacter(code)) {
            return false;
        }
        i += width;
    }
    return true;
}

} // namespace

MentionScan::MentionScan(const Catalog& catalog) {
    QSet<QString> names;
    for (const CatalogRelation& relation : catalog.relations) {
        // The forms isMentioned looks for.
        const QString name = relation.name.toLower();
        if (name.isEmpty() || !allWordCharacters(name)) {
            continue;
        }
        names.insert(name);
        names.insert(name + u's');
        if (name.endsWith(u's')) {
            names.insert(name.chopped(1));
        }
    }
    m_shortest = std::numeric_limits<qsizetype>::max();
    for (const QString& name : names) {
        m_shortest = std::min(m_shortest, name.size());
        m_longest = std::max(m_longest, name.size());
    }
    m_names = std::move(names);
}

void MentionScan::add(QStringView part) {
    if (part.isEmpty()) {
        return;
    }
    if (!m_pendingHigh.isEmpty()) {
        // The pair's other half, or not: either way the two go on as one piece of text.
        QString joined = m_pendingHigh;
        m_pendingHigh.clear();
        joined.append(part.first(1));
        part = part.sliced(1);
        if (part.isEmpty() && joined.back().isHighSurrogate()) {
            m_pendingHigh = joined.sliced(1);
            joined.chop(1);
        }
        addWhole(joined);
    }
    if (!part.isEmpty() && part.back().isHighSurrogate()) {
        m_pendingHigh = part.last(1).toString();
        part.chop(1);
    }
    addWhole(part);
}

void MentionScan::addWhole(QStringView units) {
    // Lower-casing maps each code point on its own, so a block at a time reads as the whole
    // text does, as long as no block ends inside a pair.
    while (!units.isEmpty()) {
        qsizetype size = std::min(units.size(), kBlock);
        if (size < units.size() && units[size - 1].isHighSurrogate() && size > 1) {
            --size;
        }
        const QString lowered = QString::fromRawData(units.data(), size).toLower();
        scanLowered(lowered);
        units = units.sliced(size);
    }
}

void MentionScan::scanLowered(QStringView lowered) {
    qsizetype start = 0; // of the word under way inside this block
    for (qsizetype i = 0; i < lowered.size();) {
        const QChar c = lowered[i];
        char32_t code = c.unicode();
        qsizetype width = 1;
        if (c.isHighSurrogate() && i + 1 < lowered.size() && lowered[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, lowered[i + 1]);
            width = 2;
        }
        if (!isWordCharacter(code)) {
            if (!m_current.isEmpty()) {
                m_current.append(lowered.sliced(start, i - start));
                keep(m_current);
                m_current.clear();
            } else if (i > start) {
                keep(lowered.sliced(start, i - start));
            }
            start = i + width;
        }
        i += width;
    }
    // A word at the block's end may go on in the next one.
    m_current.append(lowered.sliced(start));
}

void MentionScan::keep(QStringView word) {
    if (m_names) {
        if (word.size() < m_shortest || word.size() > m_longest ||
            !m_names->contains(QString::fromRawData(word.data(), word.size()))) {
            return;
        }
    }
    m_words.insert(word.toString());
}

QSet<QString> MentionScan::finish() {
    if (!m_pendingHigh.isEmpty()) {
        const QString lone = m_pendingHigh;
        m_pendingHigh.clear();
        addWhole(lone);
    }
    if (!m_current.isEmpty()) {
        keep(m_current);
        m_current.clear();
    }
    return std::move(m_words);
}

} // namespace velto
