#pragma once

// psql reads a script line by line as C strings: a NUL byte ends its line there and what
// followed it on that line is lost, so the next line joins the one before (a statement
// after a comment goes missing unseen). A script with a NUL byte is refused whole; this finds
// the first one in bytes that come in pieces, holding nothing of them.

#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class ScriptNulScan {
public:
    /// Where a byte is: line and column from 1 (columns count UTF-8 characters), and the
    /// byte's offset from 0.
    struct Position {
        int64_t line = 1;
        int64_t column = 1;
        int64_t offset = 0;
        bool operator==(const Position&) const = default;
    };

    /// Looks at the next bytes; the first NUL's position once one is found (and from then on,
    /// whatever comes).
    std::optional<Position> feed(const char* data, qsizetype size);
    const std::optional<Position>& found() const { return m_found; }

    /// "at line 2, column 5".
    static QString where(const Position& at);

private:
    int64_t m_line = 1;
    int64_t m_column = 1; ///< of the next byte
    int64_t m_offset = 0; ///< of the next byte
    std::optional<Position> m_found;
};

} // namespace velto
