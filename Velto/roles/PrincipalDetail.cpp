#include "Velto/roles/PrincipalDetail.h"

#include "ClientCore/PGError.h"
#include "VeltoUI/controls/FlowLayout.h"
#include "VeltoUI/states/StateBadge.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "VeltoUI/tags/Tag.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// The header: the badge and the texts, with Edit… and Drop… beside them, or under the whole
// row where it is too narrow for both (the pane beside a sidebar and an inspector).
class HeaderBox : public QWidget {
public:
    HeaderBox() {
        m_outer = new QVBoxLayout(this);
        m_outer->setContentsMargins(0, 0, 0, 0);
        m_outer->setSpacing(10);
        m_row = new QHBoxLayout;
        m_row->setSpacing(kSpacing);
        m_outer->addLayout(m_row);
        m_text = new QVBoxLayout;
        m_text->setSpacing(4);
    }

    QHBoxLayout* row() const { return m_row; }
    QVBoxLayout* text() const { return m_text; }

    void setButtons(QWidget* buttons, Qt::Alignment alignment) {
        m_buttons = buttons;
        m_alignment = alignment;
        m_row->addWidget(buttons, 0, alignment);
    }

    /// Beside the texts when `width` leaves them room, else under the row.
    void place(int width) {
        if (!m_buttons) {
            return;
        }
        const int badge = m_row->itemAt(0)->sizeHint().width();
        const bool beside =
            width >= badge + kSpacing + kTextRoom + kSpacing + m_buttons->sizeHint().width();
        if (beside == m_beside) {
            return;
        }
        m_beside = beside;
        if (beside) {
            m_outer->removeWidget(m_buttons);
            m_row->addWidget(m_buttons, 0, m_alignment);
        } else {
            m_row->removeWidget(m_buttons);
            m_outer->addWidget(m_buttons, 0, Qt::AlignLeft);
        }
        // The page's least width changes now, before the scroll area sizes the page: the
        // layouts up to it forget what they measured.
        for (QWidget* w = this; w && !qobject_cast<QScrollArea*>(w); w = w->parentWidget()) {
            if (w->layout()) {
                w->layout()->invalidate();
            }
        }
    }

private:
    static constexpr int kSpacing = 14;
    // Beside the buttons, the texts keep at least this much room.
    static constexpr int kTextRoom = 200;

    QVBoxLayout* m_outer = nullptr;
    QHBoxLayout* m_row = nullptr;
    QVBoxLayout* m_text = nullptr;
    QWidget* m_buttons = nullptr;
    Qt::Alignment m_alignment;
    bool m_beside = true;
};

} // namespace

PrincipalDetail::PrincipalDetail(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("principalDetail"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(kMinimumWidth);
    setAccessibleName(QStringLiteral("Details"));
}

QLabel* PrincipalDetail::label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    return l;
}

QLabel* PrincipalDetail::secondaryLabel(const QString& text, QWidget* parent) const {
    QLabel* l = label(text, Typography::callout(*this), parent);
    Palette::tint(*l, Palette::secondary(*this));
    return l;
}

QLabel* PrincipalDetail::symbolLabel(const QString& symbol, SymbolIcon::PaletteColour colourOf,
                                     int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    showSymbol(*l, symbol, std::move(colourOf), size);
    l->setFixedWidth(std::max(size, 18));
    return l;
}

void PrincipalDetail::rebuild(const std::function<void(QVBoxLayout*, QWidget*)>& fill) {
    const int scrolled = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    m_edit = m_drop = m_grant = nullptr;
    m_header = nullptr;
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(kMargin, 24, kMargin, 24);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    fill(column, page);
    column->addStretch();
    auto* holder = new QWidget(page);
    holder->setLayout(column);
    holder->setMaximumWidth(820);
    outer->addWidget(holder, 1);
    outer->addStretch(0);
    // The old page may hold the button whose click led here: it goes once the click is done.
    if (QWidget* old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    if (m_header) {
        static_cast<HeaderBox*>(m_header.data())->place(viewport()->width() - 2 * kMargin);
    }
    setWidget(page);
    verticalScrollBar()->setValue(scrolled);
}

void PrincipalDetail::resizeEvent(QResizeEvent* event) {
    // The header's buttons are placed for the page's new width before the page takes it, so
    // the page is laid out once, at its final least width.
    if (auto* header = static_cast<HeaderBox*>(m_header.data())) {
        const int scrollBar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
        header->place(event->size().width() - 2 * kMargin - scrollBar);
    }
    QScrollArea::resizeEvent(event);
}

QWidget* PrincipalDetail::header(const Header& h) {
    auto* box = new HeaderBox;
    m_header = box;
    // The keys stop at the pane to scroll it: a reader names it by whom it shows.
    setAccessibleName(h.name + h.suffix);
    box->row()->addWidget(new StateBadge(h.symbol, h.tint, 48, box), 0, Qt::AlignTop);
    QVBoxLayout* text = box->text();
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(0);
    // A long name is cut with "…"; the tags wrap under each other where the row is narrow.
    auto* name = new ElidedLabel(h.name, Qt::ElideRight, box);
    name->setFont(Typography::title2(*this));
    nameLine->addWidget(name);
    if (!h.suffix.isEmpty()) {
        auto* suffix = new ElidedLabel(h.suffix, Qt::ElideMiddle, box);
        suffix->setFont(Typography::title2(*this));
        Palette::tint(*suffix, Palette::secondary(*this));
        // A short host ("@%") stays whole while the name gives way; a long one keeps a part.
        suffix->setMinimumWidth(std::min(suffix->sizeHint().width(), 64));
        nameLine->addWidget(suffix);
    }
    if (!h.tags.isEmpty()) {
        auto* tags = new QWidget(box);
        auto* flow = new FlowLayout(6, tags);
        flow->setContentsMargins(8, 0, 0, 0);
        for (const auto& [tag, colour] : h.tags) {
            flow->addWidget(new Tag(tag, colour, tags));
        }
        nameLine->addWidget(tags, 0, Qt::AlignVCenter);
    }
    nameLine->addStretch();
    text->addLayout(nameLine);
    auto* summary = label(h.summary, font(), box);
    Palette::tint(*summary, Palette::secondary(*this));
    text->addWidget(summary);
    if (h.comment) {
        auto* comment = secondaryLabel(*h.comment, box);
        comment->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->addWidget(comment);
    }
    box->row()->addLayout(text, 1);
    if (h.hasButtons) {
        auto* buttons = new QWidget(box);
        auto* buttonRow = new QHBoxLayout(buttons);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        buttonRow->setSpacing(8);
        m_edit = new QPushButton(QString::fromUtf8("Edit…"), buttons);
        m_edit->setEnabled(h.editEnabled);
        m_edit->setToolTip(h.editToolTip);
        m_drop = new QPushButton(QString::fromUtf8("Drop…"), buttons);
        m_drop->setEnabled(h.dropEnabled);
        m_drop->setToolTip(h.dropToolTip);
        // Disabled, it looks disabled and not destructive: only an enabled Drop… is red.
        if (h.dropEnabled) {
            Palette::tint(*m_drop, Palette::red());
        }
        connect(m_edit, &QPushButton::clicked, this, h.edit);
        connect(m_drop, &QPushButton::clicked, this, h.drop);
        buttonRow->addWidget(m_edit);
        buttonRow->addWidget(m_drop);
        buttons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        box->setButtons(buttons, h.buttonsAlignment);
    }
    return box;
}

void PrincipalDetail::addPrivilegesState(QVBoxLayout* column, QWidget* box,
                                         const std::optional<PGError>& error, bool empty,
                                         bool loading, const QString& nothing) {
    if (error) {
        auto* text = label(error->message, Typography::callout(*this), box);
        Palette::tint(*text, Palette::red());
        column->addWidget(text);
    } else if (empty && !loading) {
        column->addWidget(secondaryLabel(nothing, box));
    }
    if (loading) {
        auto* busy = new QProgressBar(box);
        busy->setRange(0, 0);
        busy->setMaximumSize(80, 8);
        busy->setTextVisible(false);
        column->addWidget(busy, 0, Qt::AlignRight);
    }
}

void PrincipalDetail::addPrivilegesFooter(QVBoxLayout* column, QWidget* box, bool canGrant,
                                          const QString& caption, std::function<void()> grant) {
    auto* footer = new QHBoxLayout;
    if (canGrant) {
        m_grant = new QPushButton(SymbolIcon::icon(QStringLiteral("plus")),
                                  QString::fromUtf8("Grant…"), box);
        connect(m_grant, &QPushButton::clicked, this, std::move(grant));
        footer->addWidget(m_grant);
    }
    if (!caption.isEmpty()) {
        // It wraps under itself where the pane is narrow.
        auto* text = label(caption, Typography::caption(*this), box);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Palette::tint(*text, Palette::secondary(*this));
        footer->addWidget(text, 1);
    } else {
        footer->addStretch();
    }
    column->addSpacing(4);
    column->addLayout(footer);
}

} // namespace velto
