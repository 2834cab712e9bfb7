/*
 * Turns a symbol name and a colour into a square picture, by way of an SVG whose text is
 * recoloured before it is rendered. A name becomes a file name, then SVG text, then an image, and
 * finally a pixmap kept in a cache keyed by file, colour, pixel size and ratio. Pictures drawn
 * ahead of time are looked up before anything is rendered. Icons either hold one finished picture
 * or hold an engine that picks its colour from the palette at each draw. The text and pixmap
 * caches are function-local statics used without a lock, so callers must stay on the GUI thread,
 * which QPixmap expects as well.
 */
#include "VeltoUI/symbols/SymbolIcon.h"

#include "VeltoUI/predrawn/PreDrawn.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <algorithm>
#include <functional>

namespace velto::SymbolIcon {

// The match is exact and case-sensitive, and several names may lead to one file: "person.2" and
// "person.2.fill" both give "users". The result is a bare file name that svgOf() puts into a
// resource path.
QString fileOf(const QString& symbol) {
    // Filled forms share the outline: the set has no fills, and the tint carries the state.
    static const QHash<QString, QString> files = {
        {QStringLiteral("arrow.clockwise"), QStringLiteral("rotate-cw")},
        {QStringLiteral("person.fill"), QStringLiteral("user")},
        {QStringLiteral("person.2.fill"), QStringLiteral("users")},
        {QStringLiteral("person.2"), QStringLiteral("users")},
        {QStringLiteral("gearshape"), QStringLiteral("settings")},
        {QStringLiteral("bolt.fill"), QStringLiteral("zap")},
        {QStringLiteral("minus"), QStringLiteral("minus")},
        {QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("layers")},
        {QStringLiteral("arrow.down"), QStringLiteral("arrow-down")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("circle-arrow-down")},
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("arrow-down-to-line")},
        {QStringLiteral("arrow.left"), QStringLiteral("arrow-left")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("arrow-left-right")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow-right")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("refresh-cw")},
        {QStringLiteral("archivebox"), QStringLiteral("file")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("git-branch")},
        {QStringLiteral("arrow.turn.down.right"), QStringLiteral("corner-down-right")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("maximize-2")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow-up")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("arrow-up-right")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("square-arrow-up-right")},
        {QStringLiteral("arrow.uturn.backward.circle"), QStringLiteral("undo-2")},
        {QStringLiteral("arrow.uturn.left"), QStringLiteral("undo-2")},
        {QStringLiteral("bolt.horizontal"), QStringLiteral("zap")},
        {QStringLiteral("brain"), QStringLiteral("brain")},
        {QStringLiteral("calendar"), QStringLiteral("calendar")},
        {QStringLiteral("character.cursor.ibeam"), QStringLiteral("text-cursor")},
        {QStringLiteral("chart.bar.doc.horizontal"), QStringLiteral("file-chart-column")},
        {QStringLiteral("chart.bar.xaxis"), QStringLiteral("chart-column")},
        {QStringLiteral("checklist"), QStringLiteral("list-checks")},
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("circle-check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("circle-check")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("badge-check")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("badge-check")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("shield-check")},
        {QStringLiteral("chevron.backward"), QStringLiteral("chevron-left")},
        {QStringLiteral("chevron.backward.2"), QStringLiteral("chevrons-left")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down")},
        {QStringLiteral("chevron.forward"), QStringLiteral("chevron-right")},
        {QStringLiteral("chevron.forward.2"), QStringLiteral("chevrons-right")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code-xml")},
        {QStringLiteral("chevron.up"), QStringLiteral("chevron-up")},
        {QStringLiteral("circle"), QStringLiteral("circle")},
        {QStringLiteral("circle.dotted"), QStringLiteral("circle-dashed")},
        {QStringLiteral("circle.fill"), QStringLiteral("circle")},
        {QStringLiteral("circle.lefthalf.filled"), QStringLiteral("contrast")},
        {QStringLiteral("circle.slash"), QStringLiteral("ban")},
        {QStringLiteral("clock"), QStringLiteral("clock")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("history")},
        {QStringLiteral("cylinder"), QStringLiteral("database")},
        {QStringLiteral("cylinder.split.1x2"), QStringLiteral("database")},
        {QStringLiteral("doc.fill"), QStringLiteral("file")},
        {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("radio")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("copy")},
        {QStringLiteral("rectangle.on.rectangle"), QStringLiteral("copy")},
        {QStringLiteral("command"), QStringLiteral("search")},
        {QStringLiteral("server.rack"), QStringLiteral("database")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("circle-ellipsis")},
        {QStringLiteral("exclamationmark.octagon"), QStringLiteral("octagon-alert")},
        {QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("octagon-alert")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("triangle-alert")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("triangle-alert")},
        {QStringLiteral("eye"), QStringLiteral("eye")},
        {QStringLiteral("eye.slash"), QStringLiteral("eye-off")},
        {QStringLiteral("forward"), QStringLiteral("fast-forward")},
        {QStringLiteral("function"), QStringLiteral("square-function")},
        {QStringLiteral("forward.fill"), QStringLiteral("fast-forward")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("hand.raised"), QStringLiteral("hand")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("hand")},
        {QStringLiteral("hourglass"), QStringLiteral("hourglass")},
        {QStringLiteral("info.circle"), QStringLiteral("info")},
        {QStringLiteral("key.fill"), QStringLiteral("key")},
        {QStringLiteral("lightbulb"), QStringLiteral("lightbulb")},
        {QStringLiteral("lightbulb.fill"), QStringLiteral("lightbulb")},
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("list-filter")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("list-filter")},
        {QStringLiteral("line.3.horizontal.decrease.circle.fill"), QStringLiteral("list-filter")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("lock.fill"), QStringLiteral("lock")},
        {QStringLiteral("lock"), QStringLiteral("lock")},
        {QStringLiteral("lock.open"), QStringLiteral("lock-open")},
        {QStringLiteral("lock.open.fill"), QStringLiteral("lock-open")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("minus.circle"), QStringLiteral("circle-minus")},
        {QStringLiteral("minus.magnifyingglass"), QStringLiteral("zoom-out")},
        {QStringLiteral("minus.circle.fill"), QStringLiteral("circle-minus")},
        {QStringLiteral("network"), QStringLiteral("network")},
        {QStringLiteral("number"), QStringLiteral("hash")},
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("pencil.circle.fill"), QStringLiteral("pencil")},
        {QStringLiteral("person.badge.key"), QStringLiteral("user-key")},
        {QStringLiteral("play"), QStringLiteral("play")},
        {QStringLiteral("play.fill"), QStringLiteral("play")},
        {QStringLiteral("plus"), QStringLiteral("plus")},
        {QStringLiteral("plus.magnifyingglass"), QStringLiteral("zoom-in")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("circle-plus")},
        {QStringLiteral("progress.indicator"), QStringLiteral("loader-circle")},
        {QStringLiteral("puzzlepiece.extension"), QStringLiteral("puzzle")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("waypoints")},
        {QStringLiteral("questionmark"), QStringLiteral("circle-question-mark")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("circle-question-mark")},
        {QStringLiteral("questionmark.square.dashed"), QStringLiteral("file-question-mark")},
        {QStringLiteral("rectangle.3.group"), QStringLiteral("group")},
        {QStringLiteral("rectangle.grid.1x2"), QStringLiteral("rows-2")},
        {QStringLiteral("sidebar.leading"), QStringLiteral("panel-left")},
        {QStringLiteral("sidebar.trailing"), QStringLiteral("panel-right")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("sliders-horizontal")},
        {QStringLiteral("scissors"), QStringLiteral("scissors")},
        {QStringLiteral("sparkles"), QStringLiteral("sparkles")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("import")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("share")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("square-pen")},
        {QStringLiteral("square.dashed"), QStringLiteral("square-dashed")},
        {QStringLiteral("square.split.2x2"), QStringLiteral("layout-grid")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("layers")},
        {QStringLiteral("stethoscope"), QStringLiteral("stethoscope")},
        {QStringLiteral("stop"), QStringLiteral("square")},
        {QStringLiteral("stop.circle"), QStringLiteral("circle-stop")},
        {QStringLiteral("stop.circle.fill"), QStringLiteral("circle-stop")},
        {QStringLiteral("stop.fill"), QStringLiteral("square")},
        {QStringLiteral("tablecells"), QStringLiteral("table")},
        {QStringLiteral("text.alignleft"), QStringLiteral("text-align-start")},
        {QStringLiteral("text.append"), QStringLiteral("scroll-text")},
        {QStringLiteral("text.badge.plus"), QStringLiteral("list-plus")},
        {QStringLiteral("textformat"), QStringLiteral("type")},
        {QStringLiteral("textformat.size"), QStringLiteral("a-large-small")},
        {QStringLiteral("timer"), QStringLiteral("timer")},
        {QStringLiteral("trash"), QStringLiteral("trash-2")},
        {QStringLiteral("waveform.path.ecg"), QStringLiteral("activity")},
        {QStringLiteral("wind"), QStringLiteral("wind")},
        {QStringLiteral("wifi.exclamationmark"), QStringLiteral("wifi-off")},
        {QStringLiteral("xmark"), QStringLiteral("x")},
        {QStringLiteral("xmark.circle"), QStringLiteral("circle-x")},
        {QStringLiteral("xmark.octagon"), QStringLiteral("octagon-x")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("octagon-x")},
    };
    // A miss is silent, so a misspelt name shows up only as a dot on screen. A new symbol needs
    // both a row above and its SVG in the resources.
    return files.value(symbol, QStringLiteral("dot"));
}

namespace {

// Reads each resource at most once and keeps its text for the life of the process. The array is
// returned by value, so the caller can edit its copy while the cached text keeps its
// "currentColor" marks for the next tint.
QByteArray svgOf(const QString& file) {
    static QHash<QString, QByteArray> texts;
    auto it = texts.find(file);
    if (it == texts.end()) {
        QFile f(QStringLiteral(":/icons/lucide/%1.svg").arg(file));
        // A file that does not open is remembered as empty text, so it is not tried again;
        // drawnImage() then leaves its picture transparent.
        it = texts.insert(file, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return *it;
}

} // namespace

namespace {

// Built from the file and not the symbol, so names that share a file share one picture. The colour
// includes its alpha: opaque red at 32 pixels for file "x" gives "symbol|x|#ffff0000|32". Pictures
// drawn ahead are found by this same text, so a change of format must reach their keys too.
QString drawnKey(const QString& file, const QColor& c, int pixels) {
    return QStringLiteral("symbol|%1|%2|%3").arg(file, c.name(QColor::HexArgb)).arg(pixels);
}

// Renders afresh on every call and touches only QImage, with no pixmap, screen ratio or picture
// cache involved. `pixels` must be above zero, since an empty QImage cannot be painted on.
QImage drawnImage(const QString& file, const QColor& c, int pixels) {
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this the area around the strokes would
    // show garbage.
    out.fill(Qt::transparent);
    QByteArray svg = svgOf(file);
    // The tint goes in as text before parsing, so it reaches just the parts of the SVG that say
    // "currentColor". Only red, green and blue go in here; the alpha is applied as painter opacity
    // below. Red at alpha 128 becomes "#ff0000" drawn at about 0.5 opacity.
    svg.replace("currentColor", c.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(c.alphaF());
    renderer.render(&p, QRectF(0, 0, pixels, pixels));
    p.end();
    return out;
}

// The symbol in `c`, `pixels` device pixels square.
QPixmap drawn(const QString& file, const QColor& c, int pixels, qreal dpr) {
    // Three sources are tried from cheapest to dearest: the pixmaps already made in this run, the
    // pictures drawn ahead, then a fresh render.
    const QString key = drawnKey(file, c, pixels);
    // The ratio is part of the cache key because the stored pixmap carries it: 32 pixels cover 16
    // points at ratio 2 but 32 points at ratio 1. Entries are not removed, so each new colour or
    // size adds one.
    static QHash<std::pair<QString, qreal>, QPixmap> cache;
    if (auto it = cache.constFind({key, dpr}); it != cache.constEnd()) {
        return *it;
    }
    // Reading and rendering the SVG cost more than all of the first window's text.
    QImage image = PreDrawn::find(key, dpr);
    // A null image means nothing was drawn ahead under this key at this ratio.
    if (image.isNull()) {
        image = drawnImage(file, c, pixels);
    }
    QPixmap out = QPixmap::fromImage(image);
    // drawnImage() leaves the ratio at 1, so it is set here, before the pixmap enters the cache; a
    // later hit can then be returned as it is.
    out.setDevicePixelRatio(dpr);
    cache.insert({key, dpr}, out);
    return out;
}

// An icon in a colour of the app palette of the moment: icons made before the appearance
// changed draw in the new one, as the text beside them does.
class PaletteIconEngine : public QIconEngine {
public:
    // `file` is already the result of fileOf(), `size` is in points, and an empty `normal` stands
    // for the palette's text colour.
    PaletteIconEngine(QString file, int size, PaletteColour normal)
        : m_file(std::move(file)), m_size(size), m_normal(std::move(normal)) {}

    // Each side is limited on its own: with a size of 16, a request for 64x64 gives 16x16 and one
    // for 12x40 gives 12x16. The picture drawn is still square, with the shorter side.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return size.boundedTo(QSize(m_size, m_size));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Asked in device pixels; never larger than the icon was made for.
        const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
        // The limit is the icon's size in device pixels. For a 16 point icon at ratio 2 it is 32,
        // so a 64x48 request gives a 32 pixel square and a 20x24 request a 20 pixel one.
        const int limit = qRound(m_size * dpr);
        return drawn(m_file, colour(mode, state), std::min({size.width(), size.height(), limit}),
                     1.0);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The ratio comes from the device being painted on, not from the application, so the
        // picture fits that device's own pixels.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        // The side is in points and is multiplied by the ratio only for rendering. A 24x20
        // rectangle and a 16 point icon at ratio 1.5 give a side of 16 and a picture of 24 pixels.
        const int side = std::min({rect.width(), rect.height(), m_size});
        const QPixmap shown = drawn(m_file, colour(mode, state), qRound(side * dpr), dpr);
        QRect target(0, 0, side, side);
        // Spare room is split around the icon: in a 24x20 rectangle at the origin, a side of 16
        // lands at (4, 2).
        target.moveCenter(rect.center());
        painter->drawPixmap(target, shown);
    }

    // The caller owns the copy. It holds no picture of its own, since clones draw through the same
    // shared cache.
    QIconEngine* clone() const override { return new PaletteIconEngine(m_file, m_size, m_normal); }
    QString key() const override { return QStringLiteral("velto.symbol"); }

private:
    // The palette is read on every call and never stored, which is what lets an existing icon
    // change colour. The cache cannot return a stale tint, because the colour is part of its key.
    // The on/off state is ignored.
    QColor colour(QIcon::Mode mode, QIcon::State) const {
        const QPalette palette = QApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        default:
            // Normal and Active modes both end here. The function is tested first because calling
            // an empty std::function throws. Disabled and Selected return earlier, so a custom
            // colour has no effect on them.
            return m_normal ? m_normal(palette)
                            : palette.color(QPalette::Active, QPalette::WindowText);
        }
    }

    QString m_file;
    int m_size;
    PaletteColour m_normal;
};

} // namespace

// The colour is settled at the call, so the returned picture does not follow a later palette
// change. `size` is in points: 16 at ratio 2 renders 32 pixels, and 15 at ratio 1.5 is 22.5,
// rounded to 23.
QPixmap pixmap(const QString& symbol, const QColor& color, int size) {
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    const QColor c = color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
    return drawn(fileOf(symbol), c, qRound(size * dpr), dpr);
}

QIcon icon(const QString& symbol, const QColor& color, int size) {
    if (!color.isValid()) {
        // QIcon takes ownership of the engine. The empty braces are an empty PaletteColour, which
        // makes the engine use the palette's text colour.
        return QIcon(new PaletteIconEngine(fileOf(symbol), size, {}));
    }
    // A valid colour gives a fixed picture, rendered now at the application's current ratio.
    return QIcon(pixmap(symbol, color, size));
}

// `colourOf` is kept, copied with the engine and called at later draws, so whatever it captures
// must live as long as the icon and its copies.
QIcon icon(const QString& symbol, PaletteColour colourOf, int size) {
    return QIcon(new PaletteIconEngine(fileOf(symbol), size, std::move(colourOf)));
}

// Takes 60% of the tile in points, rounds, then doubles for the tile's scale of 2, so the result
// is always even. A tile of 28 gives 16.8, rounded to 17, then 34.
int tileSymbolSize(int size) {
    return qRound(size * 0.6) * 2;
}

// Uses the same steps as pixmap(), so the key matches what drawn() looks up. The palette fallback
// for an invalid colour is not applied here: pass the final colour, and a size already multiplied
// by the ratio.
QString symbolKey(const QString& symbol, const QColor& color, int pixels) {
    return drawnKey(fileOf(symbol), color, pixels);
}

// Goes round the pixmap cache and the pictures drawn ahead, and leaves the image's ratio at 1.
QImage symbolImage(const QString& symbol, const QColor& color, int pixels) {
    return drawnImage(fileOf(symbol), color, pixels);
}

// Holds the size in points and not the ratio, which the lookup passes separately.
QString appMarkKey(int size) {
    return QStringLiteral("app-mark|%1").arg(size);
}

// The mark keeps the SVG's own colours, with no tint put in. A size of 64 at ratio 2 makes an
// image 128 pixels square.
QImage appMarkImage(int size, qreal ratio) {
    const int pixels = qRound(size * ratio);
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    QSvgRenderer(QStringLiteral(":/icons/velto.svg")).render(&p, QRectF(0, 0, pixels, pixels));
    p.end();
    // Set after painting, because the rectangle above is in pixels. Set earlier, the painter would
    // count in points and a ratio of 2 would push three quarters of the mark off the image.
    out.setDevicePixelRatio(ratio);
    return out;
}

QPixmap appMark(int size) {
    // The ratio is 2 whatever the screen's own is, and the lookup and the fallback below must
    // agree on it.
    QImage image = PreDrawn::find(appMarkKey(size), 2);
    if (image.isNull()) {
        image = appMarkImage(size, 2);
    }
    // Unlike drawn(), this sets no ratio on the pixmap, which takes the one its image carries.
    return QPixmap::fromImage(image);
}

QPixmap tile(const QString& symbol, const QColor& tint, int size) {
    QPixmap out(QSize(size, size) * 2);
    // Set before the painter is made, so the drawing below counts in points: a tile of 28 has
    // 56x56 pixels but is painted from 0 to 28.
    out.setDevicePixelRatio(2);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Runs from top to bottom, starting a little lighter than the tint and ending in the tint
    // itself.
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, tint.lighter(115));
    fill.setColorAt(1, tint);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, size, size), 0.27 * size, 0.27 * size);
    // The symbol white inside its tile, at 60% of the tile, drawn at the tile's pixel ratio.
    const QPixmap mark = pixmap(symbol, Qt::white, tileSymbolSize(size));
    // Margins of 20% on both sides leave 60% for the symbol: in a tile of 28 it starts at 5.6 and
    // is 16.8 wide. The source rectangle is in the mark's own pixels, so the whole mark is scaled
    // to fit, whatever its size and ratio.
    p.drawPixmap(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6), mark,
                 QRectF(QPointF(0, 0), mark.size()));
    return out;
}

} // namespace velto::SymbolIcon
