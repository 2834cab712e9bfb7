#pragma once

// The root certificates trusted for TLS servers, exported as one PEM file
// ("trust-roots.pem" in the application folder) for libpq's sslrootcert.
//
// On Linux the candidates are the system CA bundle (OpenSSL's default certificate file, or
// $SSL_CERT_FILE); there are no per-domain trust settings, so the administrator and user
// lists are empty and every bundle certificate is written. The verdict rules still run
// over TrustSource so that a source with settings is honoured.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

/// One trust-settings entry of a certificate in one domain.
struct TrustSettingsEntry {
    /// Whether the entry names a policy; an entry that names none applies to every policy.
    bool hasPolicy = false;
    /// The named policy's identifier; absent when it cannot be read.
    std::optional<QString> policyOID;
    /// The result number; absent when missing or not a number.
    std::optional<std::int64_t> result;

    bool operator==(const TrustSettingsEntry&) const = default;
};

/// Where candidate certificates and their trust settings come from.
class TrustSource {
public:
    enum class Domain { user, admin };

    virtual ~TrustSource() = default;
    /// DER bytes of the platform's anchor certificates; empty when they cannot be read.
    virtual QList<QByteArray> anchorCertificates() = 0;
    /// DER bytes of the certificates that have settings in the domain.
    virtual QList<QByteArray> certificatesWithSettings(Domain domain) = 0;
    /// The certificate's settings in the domain; absent when there are none or they cannot
    /// be read.
    virtual std::optional<QList<TrustSettingsEntry>> trustSettings(const QByteArray& der,
                                                                   Domain domain) = 0;
};

/// The certificates of a PEM bundle as anchors, with no trust settings.
class BundleTrustSource final : public TrustSource {
public:
    /// The bundle file; by default $SSL_CERT_FILE or OpenSSL's default certificate file.
    explicit BundleTrustSource(std::optional<QString> bundlePath = std::nullopt);
    QList<QByteArray> anchorCertificates() override;
    QList<QByteArray> certificatesWithSettings(Domain) override { return {}; }
    std::optional<QList<TrustSettingsEntry>> trustSettings(const QByteArray&, Domain) override {
        return std::nullopt;
    }
    /// The bundle file this source reads.
    const QString& bundlePath() const { return m_path; }

private:
    QString m_path;
};

namespace TrustRoots {

/// The identifier of the TLS server policy.
inline constexpr const char* sslPolicyOID = "1.2.840.113635.100.1.3";
/// Trust-settings results.
inline constexpr std::int64_t resultTrustRoot = 1;
inline constexpr std::int64_t resultTrustAsRoot = 2;
inline constexpr std::int64_t resultDeny = 3;

enum class Verdict { trusted, denied, undecided };

/// "trust-roots.pem" in the application folder.
QString defaultURL();

/// The verdict of one domain's entries for TLS servers; an empty list is trusted.
Verdict verdict(const QList<TrustSettingsEntry>& entries);
/// User domain, then administrator domain, then the default.
bool isTrustedForSSL(TrustSource& source, const QByteArray& der, bool byDefault);

/// The PEM text of the distinct trusted candidates, in candidate order; counts the
/// distinct certificates left out.
QByteArray pemText(TrustSource& source, int* written = nullptr, int* notTrusted = nullptr);

/// Writes the file atomically (0600, its folder 0700), also when empty. Throws
/// AppFolderError; the old file stays as it was.
void exportTo(const QString& file, TrustSource& source);
void exportTo(const QString& file);

/// The file's path when it is younger than ageLimitSeconds (a modification date in the
/// future counts as stale); otherwise exports it. When the export fails: the path when an
/// older file exists, else absent. Never throws; failures are logged.
std::optional<QString> exportPEM(const QString& file, std::int64_t ageLimitSeconds,
                                 TrustSource& source);
std::optional<QString> exportPEM(const QString& file, std::int64_t ageLimitSeconds);

} // namespace TrustRoots

} // namespace velto
