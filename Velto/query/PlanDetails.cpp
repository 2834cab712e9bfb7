#include "Velto/query/PlanDetails.h"

#include "Velto/query/PlanFormat.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

namespace velto {

namespace {

QLabel* label(const QString& text, const QFont& font, bool secondary, bool selectable) {
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setWordWrap(true);
    if (secondary) {
        Palette::tint(*l, Palette::secondary(*l));
    }
    if (selectable) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    return l;
}

} // namespace

PlanDetails::PlanDetails(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Plan details"));
}

void PlanDetails::setNode(const PlanNode* node, bool analyzed) {
    m_node = node;
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);
    if (node) {
        stack->addWidget(label(node->title(), Typography::pixels(13, QFont::Bold), false, true));

        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);
        int row = 0;
        for (const PlanFormat::DetailsRow& line : PlanFormat::detailsRows(*node, analyzed)) {
            QLabel* key = label(line.label, Typography::pixels(12), true, false);
            key->setWordWrap(false);
            grid->addWidget(key, row, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(
                label(line.value, Typography::monospaced(Typography::pixels(12)), false, true), row,
                1, Qt::AlignLeft | Qt::AlignTop);
            ++row;
        }
        grid->setColumnStretch(1, 1);
        stack->addLayout(grid);

        if (!node->details.isEmpty()) {
            QFrame* line = divider(content);
            line->setObjectName(QStringLiteral("divider"));
            stack->addWidget(line);
            for (const PlanDetail& detail : node->details) {
                auto* entry = new QVBoxLayout;
                entry->setSpacing(2);
                entry->addWidget(label(detail.key, Typography::pixels(10), true, false));
                entry->addWidget(label(detail.value, Typography::monospaced(Typography::pixels(12)),
                                       false, true));
                stack->addLayout(entry);
            }
        }
        if (const QString tip = PlanFormat::detailsTip(*node); !tip.isEmpty()) {
            QWidget* row = symbolRow(QStringLiteral("lightbulb"), Palette::secondary(*content), tip,
                                     content, 14);
            QLabel* text = symbolRowText(row);
            text->setFont(Typography::pixels(12));
            Palette::tint(*text, Palette::secondary(*text));
            stack->addWidget(row);
        }
    }
    stack->addStretch(1);
    setWidget(content); // deletes the previous content
}

QStringList PlanDetails::texts() const {
    QStringList out;
    if (!widget()) {
        return out;
    }
    // Layout order is the reading order.
    std::function<void(QLayout*)> walk = [&](QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (auto* l = qobject_cast<QLabel*>(item->widget())) {
                out << l->text();
            } else if (const QLabel* note = symbolRowText(item->widget())) {
                out << note->text();
            } else if (item->widget() && item->widget()->objectName() == QLatin1String("divider")) {
                out << QStringLiteral("—divider—");
            } else if (item->layout()) {
                walk(item->layout());
            }
        }
    };
    walk(widget()->layout());
    return out;
}

} // namespace velto
