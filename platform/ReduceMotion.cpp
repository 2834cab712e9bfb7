/*
 * Looks up one boolean user default at every call; absent means false.
 */
#include "platform/ReduceMotion.h"

#include "platform/UserDefaults.h"

namespace velto {

bool reduceMotion() {
    return UserDefaults::standard().boolValue(QString::fromLatin1(reduceMotionKey)).value_or(false);
}

} // namespace velto
