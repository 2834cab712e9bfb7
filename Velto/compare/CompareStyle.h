#pragma once

// The compare views' own look: the change symbol and colour, the risk badge, and SQL shown
// as HTML. Text strengths, fonts and symbol rows are the kit's (VeltoUI/style).

#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <QColor>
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
/// Shows SQL in `label` coloured as HTML, keywords semibold, in the colours of the appearance
/// in force; with `wrap`, long lines wrap to the label's width.
void showSQL(QLabel& label, const QString& sql, bool wrap = false);

} // namespace velto::CompareStyle
