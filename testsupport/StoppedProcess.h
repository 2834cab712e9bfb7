#pragma once

// Holds one process stopped (SIGSTOP) until resume() or the object's end: a server's backend
// that stops answering while its postmaster, and so its cancel requests, still work. Whoever
// runs the tests must be allowed to signal it (the servers' owner, or root).

#include <sys/types.h>

#include <csignal>

namespace velto::test {

class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid)
        : m_pid(pid), m_stopped(pid > 0 && ::kill(pid, SIGSTOP) == 0) {}
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    /// Whether the signal went out.
    bool stopped() const { return m_stopped; }
    void resume() {
        if (m_stopped) {
            ::kill(m_pid, SIGCONT);
            m_stopped = false;
        }
    }

private:
    pid_t m_pid;
    bool m_stopped;
};

} // namespace velto::test
