/*
 * Turns whatever a failed run threw into one PGError, choosing its message by the kind of failure
 * and masking its text last.
 */
#include "Velto/roles/RoleChangeError.h"

#include "VeltoCore/changes/CommitFailure.h"

namespace velto::RoleChangeError {

PGError masked(PGError error, const Mask& mask) {
    error.setMessage(mask(error.message));
    for (std::optional<QString>* field :
         {&error.detail, &error.hint, &error.context, &error.internalQuery}) {
        // An absent field stays absent; the mask sees only text that is there.
        if (*field) {
            **field = mask(**field);
        }
    }
    return error;
}

// `failure` must not be null, since rethrow_exception needs an exception to throw.
PGError fromFailure(std::exception_ptr failure, const Mask& mask) {
    try {
        std::rethrow_exception(failure);
    } catch (const CommitFailure& commit) {
        if (commit.kind == CommitFailure::Kind::server ||
            commit.kind == CommitFailure::Kind::transaction) {
            // A copy, so the caught exception keeps its own message.
            PGError error = commit.error;
            // The savepoint's note that the open transaction went with it stays visible.
            error.setMessage(commit.rolledBackTransaction ? commit.message()
                                                          : commit.error.message);
            return masked(error, mask);
        }
        return masked(PGError(PGError::Kind::internal, commit.message()), mask);
    } catch (...) {
        return masked(PGError::from(std::current_exception()), mask);
    }
}

} // namespace velto::RoleChangeError
