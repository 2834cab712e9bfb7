#include "Velto/monitor/PaneOverlay.h"

#include <QLabel>
#include <QProgressBar>

namespace velto {

void PaneOverlay::set(const QString& key, const std::function<QWidget*(QWidget* host)>& make) {
    if (key == m_key && bool(m_widget) == !key.isEmpty()) {
        return;
    }
    m_key = key;
    delete m_widget;
    m_widget = nullptr;
    if (key.isEmpty()) {
        return;
    }
    m_widget = make(m_table->viewport());
    m_widget->adjustSize();
    recenter();
    m_widget->show();
}

void PaneOverlay::recenter() {
    if (!m_widget) {
        return;
    }
    QWidget* host = m_table->viewport();
    m_widget->move((host->width() - m_widget->width()) / 2,
                   (host->height() - m_widget->height()) / 2);
}

QWidget* PaneOverlay::progress(QWidget* host) {
    auto* label = new QLabel(QStringLiteral("…"), host);
    label->setObjectName(QStringLiteral("progress"));
    label->setAccessibleName(QStringLiteral("Reading"));
    return label;
}

QWidget* PaneOverlay::progressBar(QWidget* host) {
    auto* bar = new QProgressBar(host);
    bar->setObjectName(QStringLiteral("progress"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 8);
    return bar;
}

} // namespace velto
