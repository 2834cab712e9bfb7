#pragma once

#include "VeltoCore/connections/ConnectionColor.h"
#include "VeltoCore/connections/ConnectionEnvironment.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QColor>
#include <QPixmap>
#include <QString>

#include <optional>

namespace velto {

/// The display colour of a connection colour: the platform's standard colour of that name.
QColor displayColor(ConnectionColor color);

/// A filled circle in the colour, inset by half a point, drawn at `size` points (menus use 12).
QPixmap colorDot(const QColor& color, int size = 12, qreal devicePixelRatio = 2.0);

/// The environment tag of a row: its text ("LOCAL", "DEV", "STAGING", "PROD"; empty for none)
/// and colour (gray, green, orange, red; the secondary colour for none).
struct EnvironmentStyle {
    QString text;
    QColor color;
};
EnvironmentStyle environmentStyle(ConnectionEnvironment environment, const QColor& secondary);

/// Tiles of the database engines, drawn once per engine, tint and size and kept for the life
/// of the process. Main thread.
namespace EngineTile {

/// The engine's own colour (sRGB, opaque).
QColor engineColor(DatabaseEngine engine);
/// "Pg", "My", "Sq", "Mo", "Ms", "Re".
QString mark(DatabaseEngine engine);
/// The tile of `size` points padded by 3 points on every side, at scale 2, tinted with the
/// colour's display colour when one is given. Cached under cacheKey(): the same pixmap comes
/// back each time.
QPixmap image(DatabaseEngine engine, std::optional<ConnectionColor> color, qreal size);
/// The engine's stored name, the colour's name (empty for none) and the size with at least
/// one fraction digit, joined by "-": "mysql-blue-34.0", "postgres--34.0", "sqlserver-…".
QString cacheKey(DatabaseEngine engine, std::optional<ConnectionColor> color, qreal size);
/// Tiles made so far (the cache is never pruned).
qsizetype cachedCount();
/// The tile alone (no padding), drawn into a painter at the origin.
void paint(class QPainter& painter, DatabaseEngine engine, const QColor& base, qreal size);
/// The welcome window's six tiles fanned out like cards, the middle ones on top, on a
/// transparent ground of fanSize() points, drawn at `ratio`.
QSize fanSize();
QImage fanImage(qreal ratio);
/// What fanImage() shows, its marks' font included, as a key of PreDrawn.
QString fanKey();

} // namespace EngineTile

} // namespace velto
