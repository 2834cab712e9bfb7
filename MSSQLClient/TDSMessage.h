#pragma once

// The body of an ERROR or INFO token, and what the rest of the system makes of it.

#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class TDSBuffer;
struct PGError;
struct PGNotice;

struct TDSMessage {
    int32_t number = 0;
    uint8_t state = 0;
    uint8_t severity = 0;
    QString text;
    QString procedure;
    int32_t line = 0;

    bool operator==(const TDSMessage&) const = default;

    /// Reads one body; any shortfall is the unreadable-reply error.
    static TDSMessage read(TDSBuffer& body);
    /// "SQL Server error N, state S, severity V[, in P at line L]".
    QString detail() const;
    /// A server error, placed in `sql` (the whole text) when it came from the batch
    /// that starts at 0-based line `batchLine`.
    PGError error(const std::optional<QString>& sql, int batchLine) const;
    PGNotice notice() const;
};

} // namespace velto
