/*
 * Decides whether a field needs double quotes and writes it, once for UTF-16 text and once for
 * UTF-8 bytes. Both needsQuotes overloads run the same template, so the two encodings cannot drift
 * apart. `written` returns a new or shared string, while the append functions add to the caller's
 * buffer.
 */
#include "VeltoCore/rowformats/CSVField.h"

#include <cstring>

namespace velto::CSVField {

namespace {

bool startsWithBOM(QStringView text) {
    return text.startsWith(QChar(0xFEFF));
}

bool startsWithBOM(QByteArrayView utf8) {
    return utf8.startsWith("\xEF\xBB\xBF");
}

// One rule for texts and bytes: every character it looks at is ASCII, but for U+FEFF.
template <typename View, typename Char>
bool needsQuotesOf(View text, Char delimiter, std::optional<View> nullText) {
    // Passing a NULL text at all makes an empty field quoted, whatever that text is. With none, an
    // empty field passes every test below and stays bare.
    if (nullText && (text.isEmpty() || text == *nullText)) {
        return true;
    }
    // The size test comes first so that a field of one character is not indexed past its end.
    if (text.size() >= 2 && text[0] == Char('\\') && text[1] == Char('.')) {
        return true;
    }
    if (startsWithBOM(text)) {
        return true;
    }
    // Safe on bytes too, as every byte of a multi-byte UTF-8 character is 0x80 or above and never
    // equals an ASCII one.
    for (const Char c : text) {
        if (c == delimiter || c == Char('"') || c == Char('\n') || c == Char('\r')) {
            return true;
        }
    }
    return false;
}

} // namespace

bool needsQuotes(QStringView text, QChar delimiter, std::optional<QStringView> nullText) {
    return needsQuotesOf<QStringView, QChar>(text, delimiter, nullText);
}

bool needsQuotes(QByteArrayView utf8, char delimiter, std::optional<QByteArrayView> nullText) {
    return needsQuotesOf<QByteArrayView, char>(utf8, delimiter, nullText);
}

QString written(const QString& text, QChar delimiter, std::optional<QStringView> nullText) {
    if (!needsQuotes(text, delimiter, nullText)) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        if (c == u'"') {
            out += u'"';
        }
        out += c;
    }
    out += u'"';
    return out;
}

void appendQuoted(QByteArray& out, QByteArrayView utf8) {
    out += '"';
    const char* at = utf8.data();
    const char* end = at + utf8.size();
    while (at < end) {
        // Copies whole runs up to the next quote instead of single bytes. For a"b the first round
        // appends a" and a second quote, the next finds none and appends b: "a""b" with the outer
        // quotes.
        const char* q = static_cast<const char*>(std::memchr(at, '"', size_t(end - at)));
        if (!q) {
            out.append(at, end - at);
            break;
        }
        out.append(at, q - at + 1);
        out += '"';
        at = q + 1;
    }
    out += '"';
}

void appendWritten(QByteArray& out, QByteArrayView utf8, char delimiter,
                   std::optional<QByteArrayView> nullText) {
    if (needsQuotes(utf8, delimiter, nullText)) {
        appendQuoted(out, utf8);
    } else {
        out.append(utf8);
    }
}

} // namespace velto::CSVField
