/*
 * Shows the model's current waiting text beside a Stop link. Stop only asks the model to end the
 * wait; the text changes when waitingForChanged arrives and refresh reads it again.
 */
#include "Velto/table/WaitingBanner.h"

#include "Velto/table/TableBrowserModel.h"
#include "VeltoUI/pending/PendingStyle.h"
#include "VeltoUI/style/ClampedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace velto {

WaitingBanner::WaitingBanner(TableBrowserModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 9, 14, 9);
    layout->setSpacing(10);
    m_symbol = new QLabel(this);
    PendingStyle::setSymbol(*m_symbol, QStringLiteral("hourglass"), PendingStyle::orange());
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    // A long tab name wraps; only a very long one is cut, and then its tooltip has it all.
    m_text = new ClampedLabel(QString(), 4, 520, this);
    layout->addWidget(m_text, 1);
    m_stop = PendingStyle::linkButton(
        QStringLiteral("Stop"), QStringLiteral("Stop waiting: nothing has been sent for it"), this);
    layout->addWidget(m_stop, 0, Qt::AlignTop);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // The model is held weakly, so the link does nothing once it is destroyed.
        if (m_model) {
            m_model->stopWaiting();
        }
    });
    connect(&model, &TableBrowserModel::waitingForChanged, this, &WaitingBanner::refresh);
    // The signal reports changes only, so a wait that began before the banner was made has to be
    // read here.
    refresh();
}

WaitingBanner::~WaitingBanner() = default;

void WaitingBanner::refresh() {
    // No wait and no model look the same: both leave the message empty.
    const std::optional<QString> text = m_model ? m_model->waitingFor() : std::nullopt;
    m_text->setMessage(text.value_or(QString()));
}

void WaitingBanner::paintEvent(QPaintEvent*) {
    PendingStyle::paintCapsule(*this, 0.92);
}

} // namespace velto
