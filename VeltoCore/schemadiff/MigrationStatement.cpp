/*
 * Lists the migration phases in running order and turns a raw number into its phase.
 */
#include "VeltoCore/schemadiff/MigrationStatement.h"

namespace velto {

const std::array<MigrationStatement::Phase, 17>& MigrationStatement::allPhases() {
    static const std::array<Phase, 17> phases = [] {
        std::array<Phase, 17> list{};
        for (int raw = 0; raw < 17; ++raw) {
            list[size_t(raw)] = Phase(raw);
        }
        return list;
    }();
    return phases;
}

std::optional<MigrationStatement::Phase> phaseFromRaw(int raw) {
    // 16 is dropSchemas, the last phase; a new phase must raise this bound and the 17 above.
    if (raw < 0 || raw > 16) {
        return std::nullopt;
    }
    return MigrationStatement::Phase(raw);
}

} // namespace velto
