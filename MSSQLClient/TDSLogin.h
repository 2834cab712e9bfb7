#pragma once

// The LOGIN7 record: SQL Server logins only. The password travels with TDS's
// reversible obfuscation, so the connection sends this record only inside TLS when
// the profile asked for encryption.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velto {

struct TDSLogin {
    QString hostName;
    QString userName;
    QString password;
    QString applicationName;
    QString serverName;
    QString database;
    bool readOnlyIntent = false;

    /// The record for process `processID`. Throws connectionFailed when the strings
    /// don't fit the record's 16-bit offsets.
    QByteArray encoded(uint32_t processID) const;
    /// The record for this process.
    QByteArray encoded() const;

    /// TDS's password obfuscation of UTF-16LE bytes: halves swapped, then XOR 0xA5.
    static QByteArray obfuscated(const QByteArray& utf16);
};

/// This machine's host name, read once per process; empty when it can't be read.
const QString& localHostName();

} // namespace velto
