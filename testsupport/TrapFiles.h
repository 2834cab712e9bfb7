#pragma once

// Paths that trap a careless reader: a FIFO that nobody writes (a plain open() for reading
// waits for a writer for good) and the count of bytes this process has read, to show that a
// file was refused without being read.

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::test {

/// Bytes this process has read so far ("rchar" of /proc/self/io: every read(), whatever the
/// thread). A few hundred more come from reading the count itself.
inline int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

/// A FIFO made at `path` that nobody writes. returnsAtOnce(call) runs `call` on this thread;
/// when it is still running after `patience`, a watchdog opens the write end, so that a call
/// blocked in open() goes on (and sees an empty stream) and the test fails instead of hanging.
class UnwrittenFifo {
public:
    explicit UnwrittenFifo(QString path) : m_path(std::move(path)) {
        EXPECT_EQ(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0) << "mkfifo";
    }
    const QString& path() const { return m_path; }

    template <class Call>
    bool returnsAtOnce(Call&& call, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        std::mutex lock;
        std::condition_variable done;
        bool returned = false;
        bool rescued = false;
        std::thread watchdog([&] {
            std::unique_lock held(lock);
            if (!done.wait_for(held, patience, [&] { return returned; })) {
                rescued = true;
                held.unlock();
                // The blocked reader counts as one, so this open does not wait.
                const int fd = ::open(QFile::encodeName(m_path).constData(),
                                      O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
        call();
        {
            std::lock_guard held(lock);
            returned = true;
        }
        done.notify_all();
        watchdog.join();
        return !rescued;
    }

private:
    QString m_path;
};

} // namespace velto::test
