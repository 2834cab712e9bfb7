#include "Velto/compare/CompareStyle.h"

#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/grid/GridColors.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFontDatabase>
#include <QHBoxLayout>

namespace velto::CompareStyle {

QColor changeColour(SchemaDifference::Change change) {
    switch (change) {
    case SchemaDifference::Change::added:
        return SystemColor::green();
    case SchemaDifference::Change::removed:
        return SystemColor::red();
    case SchemaDifference::Change::changed:
        return SystemColor::orange();
    }
    return SystemColor::gray();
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
    label->setPixmap(SymbolIcon::pixmap(changeSymbolName(change), changeColour(change), size));
    label->setToolTip(changeWord(change));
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

QColor riskColour(SchemaDifference::Risk risk) {
    return risk == SchemaDifference::Risk::dataLoss ? SystemColor::red() : SystemColor::orange();
}

QLabel* riskBadge(SchemaDifference::Risk risk, QWidget* parent) {
    if (risk == SchemaDifference::Risk::none) {
        return nullptr;
    }
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("riskBadge"));
    label->setPixmap(SymbolIcon::pixmap(riskSymbol(risk), riskColour(risk), 14));
    label->setToolTip(risk == SchemaDifference::Risk::dataLoss
                          ? QStringLiteral("Loses data")
                          : QStringLiteral("Can fail on the data that’s there"));
    return label;
}

QColor secondary(const QWidget& widget) {
    return GridColors::secondaryLabel(widget.palette());
}

QColor tertiary(const QWidget& widget) {
    return GridColors::tertiaryLabel(widget.palette());
}

void tint(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

QFont font(const QWidget& widget, qreal scale, QFont::Weight weight) {
    QFont f = widget.font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setWeight(weight);
    return f;
}

QFont mono(qreal points, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

QWidget* symbolLabel(const QString& symbol, const QColor& colour, const QString& text,
                     QWidget* parent, int symbolSize) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(box);
    icon->setPixmap(SymbolIcon::pixmap(symbol, colour, symbolSize));
    icon->setAlignment(Qt::AlignTop);
    auto* label = new QLabel(text, box);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("text"));
    if (colour.isValid()) {
        tint(*label, colour);
    }
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    return box;
}

QString highlightedHtml(const QString& sql) {
    return SQLHighlighter::html(sql, SQLDialect::postgres);
}

} // namespace velto::CompareStyle
