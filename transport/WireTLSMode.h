#pragma once

// How a wire client wants TLS. Whether TLS is tried at all in each mode, and what a
// server without TLS gets, is each client's decision; the transport only decides
// what it verifies once TLS is started.

#include <QString>

#include <array>
#include <optional>

namespace velto {

enum class WireTLSMode {
    disabled,       ///< No TLS at all.
    preferred,      ///< TLS when offered; nothing verified.
    required,       ///< TLS or fail; nothing verified.
    verifyCA,       ///< The chain against the CA file.
    verifyIdentity, ///< The chain, and that the certificate names the server.
};

namespace WireTLSModes {
/// Every mode, in declaration order.
inline constexpr std::array<WireTLSMode, 5> all{WireTLSMode::disabled, WireTLSMode::preferred,
                                                WireTLSMode::required, WireTLSMode::verifyCA,
                                                WireTLSMode::verifyIdentity};
/// The raw text: the case name exactly.
QString rawText(WireTLSMode mode);
/// The mode of a raw text; nothing for any other text (case matters).
std::optional<WireTLSMode> fromRawText(const QString& text);
/// True for the two modes that check the server's certificate.
inline bool verifies(WireTLSMode mode) {
    return mode == WireTLSMode::verifyCA || mode == WireTLSMode::verifyIdentity;
}
} // namespace WireTLSModes

} // namespace velto
