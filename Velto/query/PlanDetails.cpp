#include "Velto/query/PlanDetails.h"

#include "Velto/query/PlanFormat.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

namespace velto {

namespace {

QFont sized(int pixels, QFont::Weight weight = QFont::Normal, bool mono = false) {
    QFont font = mono ? QFont(QStringLiteral("DejaVu Sans Mono")) : QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* label(const QString& text, const QFont& font, bool secondary, bool selectable) {
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setWordWrap(true);
    if (secondary) {
        QPalette p = l->palette();
        QColor c = p.color(QPalette::WindowText);
        c.setAlphaF(0.6);
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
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
        stack->addWidget(label(node->title(), sized(13, QFont::Bold), false, true));

        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);
        int row = 0;
        for (const PlanFormat::DetailsRow& line : PlanFormat::detailsRows(*node, analyzed)) {
            QLabel* key = label(line.label, sized(12), true, false);
            key->setWordWrap(false);
            grid->addWidget(key, row, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(label(line.value, sized(12, QFont::Normal, true), false, true), row, 1,
                            Qt::AlignLeft | Qt::AlignTop);
            ++row;
        }
        grid->setColumnStretch(1, 1);
        stack->addLayout(grid);

        if (!node->details.isEmpty()) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setObjectName(QStringLiteral("divider"));
            stack->addWidget(divider);
            for (const PlanDetail& detail : node->details) {
                auto* entry = new QVBoxLayout;
                entry->setSpacing(2);
                entry->addWidget(label(detail.key, sized(10), true, false));
                entry->addWidget(label(detail.value, sized(12, QFont::Normal, true), false, true));
                stack->addLayout(entry);
            }
        }
        if (const QString tip = PlanFormat::detailsTip(*node); !tip.isEmpty()) {
            stack->addWidget(label(QStringLiteral("\u24D8 ") + tip, sized(12), true, false));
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
