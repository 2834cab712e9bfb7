#pragma once

#include <stdexcept>

namespace velto {

/// A profile or folder object that cannot be read: a required key missing or null, a value
/// of the wrong type, or a text that names no case. The message is finished English.
struct ConnectionReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace velto
