#pragma once

// How error replies become errors: the split of a reply into its code and message, the
// error of a reply, the sign-in and set-up errors, and the read-only refusal.

#include "ClientCore/PGError.h"

#include <QString>

#include <utility>

namespace velto::redis {

/// (code, message): the first word when it is an upper-case code, else "ERR" and the
/// whole text.
std::pair<QString, QString> errorCodeAndMessage(const QString& text);
/// The error of an error reply (UNBLOCKED and killed scripts are "Cancelled"); the detail
/// names the product ("Redis error WRONGTYPE").
PGError errorForReply(const QString& text, const QString& productName);
/// A refused sign-in.
PGError signInError(const QString& text);
/// An error during set-up, reworded for a hang-up or a failed TLS handshake.
PGError connectError(const PGError& error, bool usedTLS);
/// "A cluster has only database 0, so there’s no other to SELECT."
PGError clusterSelectError();
/// "This connection is read-only: " + what + ". Unlock it in the toolbar first."
PGError readOnlyError(const QString& what);

} // namespace velto::redis
