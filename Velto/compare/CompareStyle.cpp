/*
 * Turns a schema difference's kind of change and its risk into the colours, words and symbols the
 * compare views show, and builds small labels from them. The lookups are plain switches;
 * changeSymbol and riskBadge combine them and pass each colour through readableTint on its way to
 * the symbol. Nothing here keeps state, so a label describes the value it was built with.
 */
#include "Velto/compare/CompareStyle.h"

#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

namespace velto::CompareStyle {

QColor changeColour(SchemaDifference::Change change) {
    switch (change) {
    case SchemaDifference::Change::added:
        return Palette::green();
    case SchemaDifference::Change::removed:
        return Palette::red();
    case SchemaDifference::Change::changed:
        return Palette::orange();
    }
    // Reached by a value that no case names. Without a default label, a compiler that checks
    // switches can warn when an enumerator is left out.
    return Palette::gray();
}

QString changeWord(SchemaDifference::Change change) {
    switch (change) {
    case SchemaDifference::Change::added:
        return QStringLiteral("Created");
    case SchemaDifference::Change::removed:
        return QStringLiteral("Dropped");
    case SchemaDifference::Change::changed:
        return QStringLiteral("Changed");
    }
    return QString();
}

namespace {

QString changeSymbolName(SchemaDifference::Change change) {
    switch (change) {
    case SchemaDifference::Change::added:
        return QStringLiteral("plus.circle.fill");
    case SchemaDifference::Change::removed:
        return QStringLiteral("minus.circle.fill");
    case SchemaDifference::Change::changed:
        return QStringLiteral("pencil.circle.fill");
    }
    return QString();
}

} // namespace

QLabel* changeSymbol(SchemaDifference::Change change, QWidget* parent, int size) {
    auto* label = new QLabel(parent);
    showSymbol(*label, changeSymbolName(change), readableTint(changeColour(change)), size);
    label->setToolTip(changeWord(change));
    // The label holds a picture and no text, so the word is what a screen reader can announce.
    label->setAccessibleName(changeWord(change));
    label->setObjectName(QStringLiteral("changeSymbol"));
    return label;
}

QString riskSymbol(SchemaDifference::Risk risk) {
    switch (risk) {
    case SchemaDifference::Risk::none:
        return QString();
    case SchemaDifference::Risk::mayFail:
        return QStringLiteral("exclamationmark.triangle.fill");
    case SchemaDifference::Risk::dataLoss:
        return QStringLiteral("exclamationmark.octagon.fill");
    }
    return QString();
}

// Tells only data loss apart: none comes out orange as well, so callers rule it out first, as
// riskBadge does.
QColor riskColour(SchemaDifference::Risk risk) {
    return risk == SchemaDifference::Risk::dataLoss ? Palette::red() : Palette::orange();
}

QLabel* riskBadge(SchemaDifference::Risk risk, QWidget* parent) {
    if (risk == SchemaDifference::Risk::none) {
        // Null rather than an empty label, so a caller has to test the result before using it.
        return nullptr;
    }
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("riskBadge"));
    showSymbol(*label, riskSymbol(risk), readableTint(riskColour(risk)), 14);
    label->setToolTip(risk == SchemaDifference::Risk::dataLoss
                          ? QStringLiteral("Loses data")
                          : QStringLiteral("Can fail on the data that’s there"));
    return label;
}

void showSQL(QLabel& label, const QString& sql, bool wrap) {
    SQLHighlighter::showHtml(label, sql, SQLDialect::postgres, wrap);
}

} // namespace velto::CompareStyle
