#pragma once

// Access to the test servers' addresses and credentials (VELTO_TEST_* variables,
// written by scripts/test-servers into .test-servers.env).

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velto::test {

/// The variable's value, or nothing when unset or empty.
std::optional<QString> env(const char* name);

/// True when running in CI, where a missing server is a failure, not a skip.
bool inCI();

/// A fresh name, unique in this process and across runs, for tables and files.
QString uniqueName(const QString& prefix);

/// The process's resident memory now, in bytes (from /proc/self/statm).
int64_t residentBytes();

} // namespace velto::test

/// Reads a required VELTO_TEST_* variable into `var` (a QString). Without it the
/// test fails in CI and is skipped elsewhere.
#define VELTO_REQUIRE_ENV(var, name)                                                               \
    QString var;                                                                                   \
    if (auto velto_env_value_ = ::velto::test::env(name)) {                                        \
        var = *velto_env_value_;                                                                   \
    } else if (::velto::test::inCI()) {                                                            \
        FAIL() << name << " is not set: the test server did not start";                            \
    } else {                                                                                       \
        GTEST_SKIP() << name << " is not set; run scripts/test-servers start";                     \
    }
