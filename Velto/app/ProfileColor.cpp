/*
 * Gives colour labels fixed RGB values and picks a profile's dot colour from them, so a label and
 * an environment that share a colour show the same shade.
 */
#include "Velto/app/ProfileColor.h"

#include "VeltoCore/connections/ConnectionProfile.h"

namespace velto {

QColor platformColor(ConnectionColor color) {
    switch (color) {
    case ConnectionColor::red:
        return QColor(0xFF, 0x3B, 0x30);
    case ConnectionColor::orange:
        return QColor(0xFF, 0x95, 0x00);
    case ConnectionColor::yellow:
        return QColor(0xFF, 0xCC, 0x00);
    case ConnectionColor::green:
        return QColor(0x34, 0xC7, 0x59);
    case ConnectionColor::mint:
        return QColor(0x00, 0xC7, 0xBE);
    case ConnectionColor::teal:
        return QColor(0x30, 0xB0, 0xC7);
    case ConnectionColor::blue:
        return QColor(0x00, 0x7A, 0xFF);
    case ConnectionColor::indigo:
        return QColor(0x58, 0x56, 0xD6);
    case ConnectionColor::purple:
        return QColor(0xAF, 0x52, 0xDE);
    case ConnectionColor::pink:
        return QColor(0xFF, 0x2D, 0x55);
    case ConnectionColor::brown:
        return QColor(0xA2, 0x84, 0x5E);
    case ConnectionColor::gray:
        return QColor(0x8E, 0x8E, 0x93);
    }
    // Reached only by a value that is none of the enumerators, which then shows as gray. With no
    // default label, compilers can warn when a new colour lacks a case.
    return QColor(0x8E, 0x8E, 0x93);
}

QColor profileDotColor(const ConnectionProfile& profile, const QPalette& palette) {
    // A label wins over the environment: a production profile labelled blue gets 007AFF, not red.
    if (profile.color) {
        return platformColor(*profile.color);
    }
    switch (profile.environment) {
    case ConnectionEnvironment::local:
        return platformColor(ConnectionColor::gray);
    case ConnectionEnvironment::development:
        return platformColor(ConnectionColor::green);
    case ConnectionEnvironment::staging:
        return platformColor(ConnectionColor::orange);
    case ConnectionEnvironment::production:
        return platformColor(ConnectionColor::red);
    case ConnectionEnvironment::none:
        break;
    }
    // The one result taken from the palette, so it can change with the theme while the others stay
    // fixed.
    return palette.color(QPalette::PlaceholderText);
}

} // namespace velto
