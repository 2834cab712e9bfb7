#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/ClampedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"

#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFontInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace velto {

namespace {

// Wrapped at spaces; a word wider than the view (a long table name) is cut with "…", and the
// whole text is in the tooltip and read by assistive technology.
ClampedLabel* label(const QString& text, int maxLines, int maxWidth, QWidget* parent, qreal scale,
                    bool bold, std::optional<QColor> colour = std::nullopt) {
    auto* l = new ClampedLabel(text, maxLines, maxWidth, parent);
    l->setKeepsWords(true);
    l->setAlignment(Qt::AlignCenter);
    QFont font = l->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    l->setFont(font);
    if (colour) {
        Palette::tint(*l, *colour);
    }
    return l;
}

} // namespace

EmptyStateView::EmptyStateView(QString title, QString symbol, std::optional<QString> message,
                               QColor tint, bool fills, QWidget* actions, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_symbol(std::move(symbol)),
      m_message(std::move(message)), m_fills(fills), m_actions(actions) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    if (fills) {
        layout->addStretch(1);
    }
    auto* mark = new QLabel(this);
    mark->setAlignment(Qt::AlignCenter);
    const int markSize = qRound(QFontInfo(font()).pixelSize() * 2.6);
    // Drawn again when the appearance changes: a tint that is a strength of the text colour
    // (secondary, tertiary) takes that strength of the new one.
    const QColor text = Palette::label(palette());
    const bool strength = tint.isValid() && tint.alpha() < 255 && tint.rgb() == text.rgb();
    showSymbol(
        *mark, m_symbol,
        [tint, strength](const QPalette& p) {
            const QColor shown = !tint.isValid() ? Palette::label(p)
                                 : strength ? Palette::withAlpha(Palette::label(p), tint.alphaF())
                                            : tint;
            return readableTint(shown)(p);
        },
        markSize);
    layout->addWidget(mark);
    layout->addWidget(label(m_title, 3, QWIDGETSIZE_MAX, this, 1.3, true));
    if (m_message) {
        // The secondary text colour: the disabled grey reads at 1.6:1.
        auto* text = label(*m_message, 8, fills ? QWIDGETSIZE_MAX : 440, this, 1.0, false,
                           Palette::secondary(*this));
        // Its size asks for the width of a sentence that wraps once or twice, not word by
        // word; given less (a pane of a narrow window), it wraps into what it has down to a
        // narrow column. At 320 px least, a pane of 312 px cut it at both ends.
        text->setMinimumWidth(160);
        layout->addWidget(text);
    }
    if (m_actions) {
        m_actions->setParent(this);
        layout->addSpacing(4);
        layout->addWidget(m_actions, 0, Qt::AlignHCenter);
    }
    if (fills) {
        layout->addStretch(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    } else {
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }
}

} // namespace velto
