#pragma once

// The small shared pieces of the compare views: the change symbol, the risk badge, the
// colours and fonts they use.

#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace velto::CompareStyle {

QColor changeColour(SchemaDifference::Change change);
/// "Created", "Dropped", "Changed".
QString changeWord(SchemaDifference::Change change);
/// A label of the change's filled symbol in its colour, its word as tooltip and name.
QLabel* changeSymbol(SchemaDifference::Change change, QWidget* parent, int size = 16);
/// The risk's symbol in its colour with its tooltip; nothing for none.
QLabel* riskBadge(SchemaDifference::Risk risk, QWidget* parent);
QString riskSymbol(SchemaDifference::Risk risk);
QColor riskColour(SchemaDifference::Risk risk);

QColor secondary(const QWidget& widget);
QColor tertiary(const QWidget& widget);
/// Sets the label's text colour.
void tint(QWidget& widget, const QColor& colour);
/// The widget's font scaled and weighted.
QFont font(const QWidget& widget, qreal scale, QFont::Weight weight = QFont::Normal);
/// The fixed-width system font at `points`.
QFont mono(qreal points, QFont::Weight weight = QFont::Normal);
/// A label of a symbol and a text side by side.
QWidget* symbolLabel(const QString& symbol, const QColor& colour, const QString& text,
                     QWidget* parent, int symbolSize = 14);
/// SQL coloured for display as HTML, keywords semibold.
QString highlightedHtml(const QString& sql);

} // namespace velto::CompareStyle
