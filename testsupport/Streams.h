#pragma once

// Small readers of statement streams shared by the engine clients' tests.

#include "PGClient/common/QueryStream.h"

#include <QCoroFuture>

namespace velto::test {

/// Reads events until the first batch of rows; false when the stream ended first.
inline QCoro::Task<bool> readUntilFirstRows(QueryStream& stream) {
    while (auto event = co_await stream.next()) {
        if (event->asRows()) {
            co_return true;
        }
    }
    co_return false;
}

} // namespace velto::test
