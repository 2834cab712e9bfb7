/*
 * Creates the one change notifier on first use; every caller shares it.
 */
#include "VeltoCore/savedqueries/SavedQueryChanges.h"

namespace velto {

SavedQueryChanges& SavedQueryChanges::shared() {
    static SavedQueryChanges instance;
    return instance;
}

} // namespace velto
