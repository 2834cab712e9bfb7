#include "platform/ChildProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace velto::ChildProcess {

void endWithParent(pid_t parent) noexcept {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended between the fork and the request: the child then belongs
    // to init or a subreaper already, and no signal would ever come.
    if (::getppid() != parent) {
        ::_exit(127);
    }
}

void tieToParent(QProcess& process, std::function<void()> more) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, more = std::move(more)] {
        endWithParent(parent);
        if (more) {
            more();
        }
    });
}

} // namespace velto::ChildProcess
