#pragma once

// Pictures drawn when the program was built, for the first window: its pictures cost more to
// draw than all of its text. Each is kept under a key that names what it shows (and the font
// it was set in) and the device pixel ratio it was drawn at; a view draws its own whenever
// no picture was made for its key. Main thread only.

#include <QImage>
#include <QString>

#include <span>

namespace velto::PreDrawn {

/// Premultiplied ARGB32 pixels, rows packed, that live as long as the program.
struct Picture {
    const char* key;
    double ratio;
    int width;
    int height;
    const unsigned char* pixels;
};

/// The pictures of this build: defined by the source velto_predraw writes, which the program
/// and the tests of the pictures link.
std::span<const Picture> built();
/// Makes the pictures findable; later ones under a key taken are ignored.
void add(std::span<const Picture> pictures);
/// The picture of `key` at `ratio` (its device pixel ratio set), referring to the stored
/// pixels; null when none was made.
QImage find(const QString& key, qreal ratio);

} // namespace velto::PreDrawn
