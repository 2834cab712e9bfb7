#pragma once

// The build's information dictionary: the program's version and the update feed with its
// key, from the resource ":/Info.json" that the build writes. Keys as the application names
// them; the feed's two keys are ours.

#include <QString>

#include <nlohmann/json.hpp>

namespace velto::InfoDictionary {

inline constexpr char resourcePath[] = ":/Info.json";
inline constexpr char shortVersionKey[] = "CFBundleShortVersionString";
inline constexpr char feedURLKey[] = "VeltoUpdateFeedURL";
inline constexpr char publicKeyKey[] = "VeltoUpdatePublicKey";

/// The resource's object, read once (main thread); a missing or broken resource, or one
/// that is not an object, gives an empty object.
const nlohmann::json& main();

/// The value under the key when it is a string, else the empty text.
QString text(const nlohmann::json& info, const char* key);

} // namespace velto::InfoDictionary
