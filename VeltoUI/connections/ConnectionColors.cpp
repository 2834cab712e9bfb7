/*
 * Turns connection colours, environments and database engines into what the interface draws:
 * palette colours, tag styles, dots and engine tiles. A tile is drawn by paint(); image() wraps it
 * in a padded pixmap kept in a process-wide cache, and fanImage() calls it for six engines. Both
 * move the painter first, because paint() draws at the origin. The cache is reached without a
 * lock, and a tile in it stays as first drawn.
 */
#include "VeltoUI/connections/ConnectionColors.h"

#include "VeltoUI/style/Palette.h"

#include <QFont>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velto {

QColor displayColor(ConnectionColor color) {
    switch (color) {
    case ConnectionColor::red:
        return Palette::red();
    case ConnectionColor::orange:
        return Palette::orange();
    case ConnectionColor::yellow:
        return Palette::yellow();
    case ConnectionColor::green:
        return Palette::green();
    case ConnectionColor::mint:
        return Palette::mint();
    case ConnectionColor::teal:
        return Palette::teal();
    case ConnectionColor::blue:
        return Palette::blue();
    case ConnectionColor::indigo:
        return Palette::indigo();
    case ConnectionColor::purple:
        return Palette::purple();
    case ConnectionColor::pink:
        return Palette::pink();
    case ConnectionColor::brown:
        return Palette::brown();
    case ConnectionColor::gray:
        return Palette::gray();
    }
    return Palette::gray();
}

QPixmap colorDot(const QColor& color, int size, qreal devicePixelRatio) {
    // The pixmap is sized in device pixels, while its ratio lets the painter work in points: 12
    // points at ratio 2 make 24 by 24 pixels, holding a circle from 0.5 to 11.5. The margin leaves
    // room for the smoothed edge.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    return pixmap;
}

EnvironmentStyle environmentStyle(ConnectionEnvironment environment, const QColor& secondary) {
    switch (environment) {
    case ConnectionEnvironment::none:
        return {QString(), secondary};
    case ConnectionEnvironment::local:
        return {QStringLiteral("LOCAL"), displayColor(ConnectionColor::gray)};
    case ConnectionEnvironment::development:
        return {QStringLiteral("DEV"), displayColor(ConnectionColor::green)};
    case ConnectionEnvironment::staging:
        return {QStringLiteral("STAGING"), displayColor(ConnectionColor::orange)};
    case ConnectionEnvironment::production:
        return {QStringLiteral("PROD"), displayColor(ConnectionColor::red)};
    }
    return {QString(), secondary};
}

namespace EngineTile {

QColor engineColor(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::postgres:
        return QColor::fromRgbF(0.2f, 0.42f, 0.7f);
    case DatabaseEngine::mysql:
        return QColor::fromRgbF(0.9f, 0.54f, 0.1f);
    case DatabaseEngine::sqlite:
        return QColor::fromRgbF(0.11f, 0.6f, 0.56f);
    case DatabaseEngine::mongodb:
        return QColor::fromRgbF(0.13f, 0.55f, 0.29f);
    case DatabaseEngine::mssql:
        return QColor::fromRgbF(0.6f, 0.16f, 0.24f);
    case DatabaseEngine::redis:
        return QColor::fromRgbF(0.86f, 0.25f, 0.17f);
    }
    // The same blue as postgres, in step with mark(), which falls back to "Pg". If the two
    // differed, such a tile would carry one engine's letters on another's colour.
    return QColor::fromRgbF(0.2f, 0.42f, 0.7f);
}

QString mark(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::postgres:
        return QStringLiteral("Pg");
    case DatabaseEngine::mysql:
        return QStringLiteral("My");
    case DatabaseEngine::sqlite:
        return QStringLiteral("Sq");
    case DatabaseEngine::mongodb:
        return QStringLiteral("Mo");
    case DatabaseEngine::mssql:
        return QStringLiteral("Ms");
    case DatabaseEngine::redis:
        return QStringLiteral("Re");
    }
    return QStringLiteral("Pg");
}

namespace {

// Moves the red, green and blue by `amount` of the way to the other colour and keeps the alpha of
// `base`. A red of 0.2 becomes 0.36 at 0.2 towards white, and 0.18 at 0.1 towards black.
QColor mixed(const QColor& base, const QColor& towards, qreal amount) {
    return QColor::fromRgbF(base.redF() + (towards.redF() - base.redF()) * amount,
                            base.greenF() + (towards.greenF() - base.greenF()) * amount,
                            base.blueF() + (towards.blueF() - base.blueF()) * amount,
                            base.alphaF());
}

QFont markFont(qreal size) {
    QFont font;
    // A tile of 46 gives 19.32, so 19 pixels. The lower bound is there because QFont takes no
    // pixel size of zero or less.
    font.setPixelSize(qMax(1, qRound(0.42 * size)));
    font.setBold(true);
    return font;
}

} // namespace

void paint(QPainter& painter, DatabaseEngine engine, const QColor& base, qreal size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF tile(0, 0, size, size);
    const qreal radius = 0.27 * size;

    // The shadow: the base colour at 30 %, a little below the tile.
    QColor shadow = base;
    shadow.setAlphaF(0.3f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawRoundedRect(tile.translated(0, 0.04 * size), radius, radius);

    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, mixed(base, Qt::white, 0.2));
    fill.setColorAt(1, mixed(base, Qt::black, 0.1));
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, radius, radius);

    QPen border(QColor::fromRgbF(1, 1, 1, 0.22f));
    border.setWidthF(0.5);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // A stroke straddles its path, so an inset of half the 0.5 width keeps the border inside the
    // tile.
    painter.drawRoundedRect(tile.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);

    painter.setFont(markFont(size));
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.18f));
    painter.drawText(tile.translated(0, 0.5), Qt::AlignCenter, mark(engine));
    painter.setPen(Qt::white);
    painter.drawText(tile, Qt::AlignCenter, mark(engine));
    painter.restore();
}

QSize fanSize() {
    // Six tiles of 46 overlapping by 6 take 246 across; 40 more leave 20 on each side, which makes
    // 286 by 76. The numbers must match `size` and the step in fanImage().
    return {6 * 46 - 5 * 6 + 40, 46 + 30};
}

QImage fanImage(qreal ratio) {
    static const DatabaseEngine engines[] = {DatabaseEngine::postgres, DatabaseEngine::mysql,
                                             DatabaseEngine::mssql,    DatabaseEngine::sqlite,
                                             DatabaseEngine::mongodb,  DatabaseEngine::redis};
    QImage image(fanSize() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal size = 46;
    const qreal start = (fanSize().width() - (6 * size - 5 * 6)) / 2.0;
    const int order[] = {0, 5, 1, 4, 2, 3}; // low z-index first
    for (const int i : order) {
        // Distance from the middle of the row, -2.5 to 2.5. The outermost tiles turn by 10 degrees
        // and sink by 7.5, the middle two turn by 2 degrees and sink by 0.3.
        const qreal d = i - 2.5;
        p.save();
        p.translate(start + i * (size - 6) + size / 2, 8 + size / 2 + 1.2 * d * d);
        p.rotate(4 * d);
        // The origin now lies at the tile's centre, so the turn is about that centre. Shifting
        // back by half a tile makes paint(), which starts at the origin, draw around it.
        p.translate(-size / 2, -size / 2);
        paint(p, engines[i], engineColor(engines[i]), size);
        p.restore();
    }
    return image;
}

QString fanKey() {
    // The marks are the application's font made bold: the family it resolves to names them
    // (that font is loaded by then, where resolving the bold size would load another).
    const QFontInfo shown{QFont()};
    return QStringLiteral("engine-fan|%1|bold|%2")
        .arg(shown.family())
        .arg(markFont(46).pixelSize());
}

namespace {

QHash<QString, QPixmap>& tileCache() {
    static QHash<QString, QPixmap> cache;
    return cache;
}

} // namespace

QString cacheKey(DatabaseEngine engine, std::optional<ConnectionColor> color, qreal size) {
    QString number = QString::number(size, 'g', 15);
    // The 'g' format drops a zero fraction: 34 comes out as "34" and gets its ".0" here, while
    // 34.5 and exponent forms stay as they are.
    if (!number.contains(u'.') && !number.contains(u'e')) {
        number += QStringLiteral(".0");
    }
    return engine.rawValue() + u'-' + (color ? color->rawValue() : QString()) + u'-' + number;
}

qsizetype cachedCount() {
    return tileCache().size();
}

QPixmap image(DatabaseEngine engine, std::optional<ConnectionColor> color, qreal size) {
    const QString key = cacheKey(engine, color, size);
    if (const auto it = tileCache().constFind(key); it != tileCache().cend()) {
        return *it;
    }
    constexpr qreal scale = 2.0;
    constexpr qreal padding = 3;
    // A size of 34 gives 40 points, so 80 pixels. Rounding up keeps a fractional size from losing
    // its last pixels. A size of -3 or less gives a side of 0 and a null pixmap, which is not
    // painted but is cached all the same.
    const int side = int(std::ceil((size + 2 * padding) * scale));
    QPixmap pixmap(std::max(side, 0), std::max(side, 0));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    if (!pixmap.isNull()) {
        QPainter painter(&pixmap);
        painter.translate(padding, padding);
        paint(painter, engine, color ? displayColor(*color) : engineColor(engine), size);
    }
    tileCache().insert(key, pixmap);
    return pixmap;
}

} // namespace EngineTile

} // namespace velto
