#include "VeltoUI/style/SheetFooter.h"

#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

SheetFooter::SheetFooter(const QString& actionTitle, Kind kind, QWidget* parent)
    : QWidget(parent), m_kind(kind) {
    setObjectName(QStringLiteral("sheetFooter"));
    // As tall as its lines, never more: a sheet's spare room goes to its body.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("sheetError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Palette::tint(*m_error, Palette::red());
    m_error->hide();
    column->addWidget(m_error);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_leading = new QHBoxLayout;
    m_leading->setSpacing(8);
    row->addLayout(m_leading);
    row->addStretch(1);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(60);
    m_progress->setAccessibleName(QStringLiteral("Working"));
    m_progress->hide();
    row->addWidget(m_progress);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("sheetCancel"));
    row->addWidget(m_cancel);
    m_action = new QPushButton(actionTitle, this);
    m_action->setObjectName(QStringLiteral("sheetAction"));
    row->addWidget(m_action);
    column->addLayout(row);

    if (m_kind == Kind::destructive) {
        // Return must never run what can't be undone.
        Palette::tint(*m_action, Palette::red());
        m_action->setAutoDefault(false);
        m_cancel->setDefault(true);
    } else {
        // Return presses Cancel while it has the keys, the action otherwise.
        m_action->setDefault(true);
    }
    connect(m_cancel, &QPushButton::clicked, this, &SheetFooter::cancelled);
    connect(m_action, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_actionEnabled) {
            emit actionTriggered();
        }
    });
}

void SheetFooter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt's Tab order is the order widgets were made in: the sheet's leading controls, made
    // after Cancel and the action, came after them.
    QWidget* before = nullptr;
    for (int i = 0; i < m_leading->count(); ++i) {
        QWidget* w = m_leading->itemAt(i)->widget();
        if (!w || w->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        if (before) {
            QWidget::setTabOrder(before, w);
        }
        before = w;
    }
    if (before) {
        QWidget::setTabOrder(before, m_cancel);
        QWidget::setTabOrder(m_cancel, m_action);
    }
}

void SheetFooter::setError(const QString& message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

void SheetFooter::setBusy(bool busy) {
    m_busy = busy;
    m_progress->setVisible(busy);
    updateAction();
}

void SheetFooter::setActionEnabled(bool enabled) {
    m_actionEnabled = enabled;
    updateAction();
}

void SheetFooter::setActionTitle(const QString& title) {
    m_action->setText(title);
}

void SheetFooter::updateAction() {
    // The keys left the action while it ran and come back to it after.
    setEnabledKeepingFocus(*m_action, m_actionEnabled && !m_busy);
}

} // namespace velto
