#pragma once

#include "platform/Logging.h"

namespace velto {

/// The log of every session: category "Session".
inline const QLoggingCategory& sessionLog() {
    static const QLoggingCategory& category = Logging::category("Session");
    return category;
}

} // namespace velto
