#include "sql/ExecutableComment.h"

namespace velto {

std::optional<TextRange> executableText(QStringView text, const Token& t, SQLModes modes) {
    const qsizetype end = t.isUnterminated ? t.upper() : t.upper() - 2;
    qsizetype from = t.lower() + 2;
    const bool maria = from < end && text[from] == u'M';
    from += maria ? 2 : 1;
    // The server's rule: five digits are a version, a sixth digit right after them is its part;
    // fewer than five are no version, and the text runs from the marker on, digits and all.
    const auto digitAt = [&](qsizetype i) { return i < end && text[i].isDigit(); };
    int version = -1;
    if (digitAt(from) && digitAt(from + 1) && digitAt(from + 2) && digitAt(from + 3) &&
        digitAt(from + 4)) {
        const qsizetype length = digitAt(from + 5) ? 6 : 5;
        version = text.sliced(from, length).toInt();
        from += length;
    }
    const TextRange inner{std::min(from, end), std::max(from, end)};
    if (modes.serverVersion <= 0) {
        return inner;
    }
    if (maria && !modes.mariadb) {
        return std::nullopt;
    }
    if (version > modes.serverVersion) {
        return std::nullopt;
    }
    if (modes.mariadb && !maria && version >= 50700 && version <= 99999) {
        return std::nullopt;
    }
    return inner;
}

} // namespace velto
