#pragma once

#include "Velto/welcome/EditorRequest.h"

#include <QString>

#include <optional>

namespace velto {

/// Starting a connection from copied text: whether the clipboard holds a connection URL worth
/// offering, how it is shown (never with its password), and the editor requests it makes.
namespace ConnectionClipboard {

/// Longest offered text, in user-perceived characters.
inline constexpr int maxOfferedLength = 1999;

/// The trimmed text when it parses as a connection and contains "://"; else none.
std::optional<QString> offeredURL(const QString& clipboardText);

/// The text with every password hidden as "••••": the user-info password of a URL (up to the
/// last "@"), every occurrence of the password the text carries, and the values of keys named
/// password, pwd or pass (query strings, key=value and ADO.NET texts).
QString maskPassword(const QString& text);

/// An editor request prefilled from the text and its password, or the new-connection request
/// when the text does not parse.
EditorRequest requestFrom(const QString& clipboardText);

/// A new PostgreSQL profile on localhost for the current user, with no password.
EditorRequest newConnection();

} // namespace ConnectionClipboard

} // namespace velto
