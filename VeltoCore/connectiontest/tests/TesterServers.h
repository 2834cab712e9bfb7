#pragma once

// The local test servers as the connection tester's tests see them: a profile per server
// (none when it is not running), the sshd's settings with a private known-hosts file,
// and an ask handler that types the SSH password.

#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/connectiontest/ConnectionTester.h"
#include "testsupport/SSHTestHome.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace velto::test {

/// A server's profile and the password its user signs in with.
struct TesterServer {
    ConnectionProfile profile;
    std::optional<QString> password;
};

std::optional<TesterServer> postgresTarget();
std::optional<TesterServer> mariadbTarget();
std::optional<TesterServer> redisTarget();
std::optional<TesterServer> redisClusterTarget();

/// The local sshd: its tunnel settings (the password user) and what answers ssh.
struct SSHTarget {
    SSHTunnelConfig config;
    QString password;
    std::shared_ptr<SSHTestHome> home;
    /// How many questions ssh asked.
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    /// Types the password at every secret question; refuses anything else.
    ConnectionTester::Ask ask() const;
};
/// None when the sshd is not running. Sets the askpass helper.
std::optional<SSHTarget> sshTarget();

/// The answer's report; a failed test fails the calling test with the error's message.
std::optional<ConnectionTester::Report> reportOf(const ConnectionTester::Answer& answer);

} // namespace velto::test
