// Draws the first window's pictures with the program's own code, as it would draw them, into
// a C++ source of their pixels: velto_predraw OUTPUT.cpp. Run offscreen when the program is
// built.
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QImage>
#include <QSaveFile>

#include <cstdio>
#include <vector>

namespace {

// The key as a C string literal: anything but plain characters escaped.
QByteArray literal(const QString& key) {
    // Works on the UTF-8 bytes, so a letter outside ASCII becomes several escapes: é is written
    // \303\251.
    QByteArray out = "\"";
    for (const char c : key.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == ' ' || u == '|' || u == '-' || u == '.') {
            out += c;
        } else {
            // An octal escape ends after three digits at most, so with the padding a digit that
            // follows in the key stays a character of its own. A hex escape has no such end and
            // would swallow it.
            out += QByteArray("\\") + QByteArray::number(u, 8).rightJustified(3, '0');
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    // Made before the arguments are counted, as QApplication takes out the options it knows, such
    // as -platform, and lowers argc. It must also exist before fonts are used for drawing.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velto_predraw OUTPUT.cpp\n");
        return 2;
    }
    // A picture with the key and scale it is looked up by; the same key occurs once for each
    // scale.
    struct Made {
        QString key;
        qreal ratio;
        QImage image;
    };
    std::vector<Made> made;
    using velto::WelcomeActionRow;
    namespace SymbolIcon = velto::SymbolIcon;
    // Pictures are stored for these two scales; a lookup at another one, such as 1.5, finds
    // nothing.
    for (const qreal ratio : {1.0, 2.0}) {
        made.push_back({velto::EngineTile::fanKey(), ratio, velto::EngineTile::fanImage(ratio)});
        // The action tiles' white symbols, as SymbolIcon::pixmap() asks for them.
        const int pixels = qRound(SymbolIcon::tileSymbolSize(WelcomeActionRow::tileSize) * ratio);
        for (const char* symbol : WelcomeActionRow::welcomeSymbols) {
            const QString name = QString::fromLatin1(symbol);
            // Key and image get the same name, colour and pixel size. If they differed, the window
            // would be given a wrong picture or none.
            made.push_back({SymbolIcon::symbolKey(name, Qt::white, pixels), ratio,
                            SymbolIcon::symbolImage(name, Qt::white, pixels)});
        }
    }
    // The mark is always drawn at scale 2.
    made.push_back({SymbolIcon::appMarkKey(WelcomeActionRow::welcomeMarkSize), 2.0,
                    SymbolIcon::appMarkImage(WelcomeActionRow::welcomeMarkSize, 2.0)});
    QByteArray text = "// Made by velto_predraw as the program was built.\n"
                      "#include \"VeltoUI/predrawn/PreDrawn.h\"\n\n"
                      "namespace velto::PreDrawn {\n\nnamespace {\n\n";
    for (size_t i = 0; i < made.size(); ++i) {
        const QImage& image = made[i].image;
        // The number in the array's name is the index in made, and the table below refers to the
        // array by that same index.
        text += "alignas(16) const unsigned char picture" + QByteArray::number(qulonglong(i)) +
                "[] = {";
        const auto* bytes = image.constBits();
        // Counts four bytes to a pixel. Rows of such pixels always fill whole 32-bit words, so
        // QImage adds no padding and the bytes can be read in one run.
        const qsizetype size = qsizetype(image.width()) * image.height() * 4;
        for (qsizetype b = 0; b < size; ++b) {
            text += (b % 24 == 0 ? "\n" : "") + QByteArray::number(bytes[b]) + ',';
        }
        text += "\n};\n\n";
    }
    // The table is static in the generated function because the span returned only points to it.
    text += "} // namespace\n\nstd::span<const Picture> built() {\n"
            "    static const Picture pictures[] = {\n";
    for (size_t i = 0; i < made.size(); ++i) {
        text += "        {" + literal(made[i].key) + ", " + QByteArray::number(made[i].ratio) +
                ", " + QByteArray::number(made[i].image.width()) + ", " +
                QByteArray::number(made[i].image.height()) + ", picture" +
                QByteArray::number(qulonglong(i)) + "},\n";
    }
    text += "    };\n    return pictures;\n}\n\n} // namespace velto::PreDrawn\n";
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed run leaves
    // an earlier output as it was.
    QSaveFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        std::fprintf(stderr, "velto_predraw: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
