#pragma once

namespace velto {

/// The value of an ASCII hexadecimal digit (0-9, a-f, A-F), -1 for any other character.
/// Lexers call it on every code unit, so it stays inline and branch-light.
constexpr int hexDigitValue(char32_t c) {
    if (c >= U'0' && c <= U'9') {
        return int(c - U'0');
    }
    const char32_t lower = c | 0x20; // folds only 'A'-'F' onto 'a'-'f' within the range tested
    if (lower >= U'a' && lower <= U'f') {
        return int(lower - U'a') + 10;
    }
    return -1;
}

/// Whether `c` is an ASCII hexadecimal digit.
constexpr bool isHexDigit(char32_t c) {
    return hexDigitValue(c) >= 0;
}

} // namespace velto
