#pragma once

#include "sql/SQLDialect.h"

#include <QString>

namespace velto {

/// Masks passwords in statement text before the history keeps it.
namespace SecretRedaction {

/// The text with every password value it recognises replaced by an ellipsis; everything else
/// stays exactly as written. The text is lexed with its own dialect, so literals, comments and
/// Redis arguments are read as the engine reads them. Recognised: a literal right after
/// PASSWORD; password settings and URL user-info passwords inside literals; MySQL IDENTIFIED BY,
/// SET PASSWORD … = and PASSWORD(…); SQL Server PASSWORD = and SECRET =; MongoDB pwd: values;
/// Redis AUTH, HELLO … AUTH, CONFIG SET requirepass/masterauth and ACL SETUSER >/< rules.
/// The result is for showing and storing; it is no longer the statement that ran.
QString redact(const QString& text, SQLDialect dialect);

} // namespace SecretRedaction

} // namespace velto
