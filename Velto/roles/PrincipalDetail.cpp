#include "Velto/roles/PrincipalDetail.h"

#include "ClientCore/PGError.h"
#include "VeltoUI/states/StateBadge.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "VeltoUI/tags/Tag.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velto {

PrincipalDetail::PrincipalDetail(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("principalDetail"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

QLabel* PrincipalDetail::symbolLabel(const QString& symbol, const QColor& color, int size,
                                     QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(SymbolIcon::pixmap(symbol, color, size));
    l->setFixedWidth(std::max(size, 18));
    return l;
}

void PrincipalDetail::rebuild(const std::function<void(QVBoxLayout*, QWidget*)>& fill) {
    const int scrolled = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    m_edit = m_drop = m_grant = nullptr;
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* column = new QVBoxLayout;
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
    setWidget(page);
    verticalScrollBar()->setValue(scrolled);
}

QWidget* PrincipalDetail::header(const Header& h) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new StateBadge(h.symbol, h.tint, 48, box), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(8);
    auto* name = label(h.name, Typography::title2(*this), box);
    if (h.richName) {
        name->setTextFormat(Qt::RichText);
    }
    name->setWordWrap(false);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameLine->addWidget(name);
    for (const auto& [tag, colour] : h.tags) {
        nameLine->addWidget(new Tag(tag, colour, box), 0, Qt::AlignVCenter);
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
    row->addLayout(text, 1);
    if (h.hasButtons) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        m_edit = new QPushButton(QString::fromUtf8("Edit…"), box);
        m_edit->setEnabled(h.editEnabled);
        m_edit->setToolTip(h.editToolTip);
        m_drop = new QPushButton(QString::fromUtf8("Drop…"), box);
        m_drop->setEnabled(h.dropEnabled);
        m_drop->setToolTip(h.dropToolTip);
        Palette::tint(*m_drop, Palette::red());
        QPalette faded = m_drop->palette(); // disabled, it looks disabled and not destructive
        faded.setColor(QPalette::Disabled, QPalette::ButtonText,
                       palette().color(QPalette::Disabled, QPalette::ButtonText));
        m_drop->setPalette(faded);
        connect(m_edit, &QPushButton::clicked, this, h.edit);
        connect(m_drop, &QPushButton::clicked, this, h.drop);
        buttons->addWidget(m_edit);
        buttons->addWidget(m_drop);
        row->addLayout(buttons);
        row->setAlignment(buttons, h.buttonsAlignment);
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
    footer->addStretch();
    if (!caption.isEmpty()) {
        auto* text = label(caption, Typography::caption(*this), box);
        text->setWordWrap(false);
        Palette::tint(*text, Palette::secondary(*this));
        footer->addWidget(text);
    }
    column->addSpacing(4);
    column->addLayout(footer);
}

} // namespace velto
