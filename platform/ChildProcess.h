#pragma once

// Ties every child the app starts to the app's life: the kernel sends the child SIGTERM
// when the thread that started it ends, so a crash, a kill -9 or a plain exit leaves no
// ssh, askpass, pg_dump, pg_restore or psql behind (on Linux, PR_SET_PDEATHSIG).
//
// Hazards: the signal follows the starting *thread*, not the process: start children
// from the main thread only. Every child start goes through here; the child-side part
// runs between fork and exec and does nothing but async-signal-safe calls.

#include <QProcess>

#include <functional>

#include <sys/types.h>

namespace velto::ChildProcess {

/// In a forked child before exec: asks for SIGTERM when the parent ends, then ends the
/// child at once when `parent` (getpid() read before the fork) has already gone, the race
/// the request alone would lose. Async-signal-safe; never returns when the parent is gone.
void endWithParent(pid_t parent) noexcept;

/// Sets `process`'s child modifier: endWithParent, then `more` in the child (its own set-up,
/// such as a process group or descriptors). Replaces any modifier set before.
void tieToParent(QProcess& process, std::function<void()> more = {});

} // namespace velto::ChildProcess
