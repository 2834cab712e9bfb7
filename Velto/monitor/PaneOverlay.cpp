#include "Velto/monitor/PaneOverlay.h"

#include "VeltoUI/controls/ItemViewAccessible.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <QProgressBar>
#include <algorithm>

namespace velto {

namespace {

// Keeps an overlay fitted to the viewport it lies on as the viewport changes size: the pane's
// own resize comes before its layout has sized the table, so the overlay was centred on the
// old width and cut at the new one's edges.
class FitsHost final : public QObject {
public:
    FitsHost(QWidget* overlay, QWidget* host, std::function<void()> fit)
        : QObject(overlay), m_host(host), m_fit(std::move(fit)) {
        host->installEventFilter(this);
    }
    ~FitsHost() override {
        if (m_host) {
            m_host->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_host && event->type() == QEvent::Resize) {
            m_fit();
        }
        return false;
    }

private:
    QPointer<QWidget> m_host;
    std::function<void()> m_fit;
};

} // namespace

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
    // A child of the viewport, which a view's reader doesn't walk: read after its rows.
    m_widget->setProperty(ItemViewAccessible::readOverRows, true);
    // Filled as the table is: rows kept from an earlier read lay under its words and symbol,
    // which read against neither.
    m_widget->setBackgroundRole(QPalette::Base);
    m_widget->setAutoFillBackground(true);
    new FitsHost(m_widget, m_table->viewport(), [this] { recenter(); });
    recenter();
    m_widget->show();
}

void PaneOverlay::recenter() {
    if (!m_widget) {
        return;
    }
    QWidget* host = m_table->viewport();
    // Its own size, but no wider than the table shows: wider, a centred message was cut at
    // both ends ("othing is running right now; every session is id" in a narrow pane). A
    // message that wraps takes the height its lines need at that width.
    m_widget->adjustSize();
    const int room = std::max(1, host->width() - 2 * margin);
    if (m_widget->width() > room) {
        const int high =
            m_widget->hasHeightForWidth() ? m_widget->heightForWidth(room) : m_widget->height();
        m_widget->resize(room, std::max(high, m_widget->height()));
    }
    m_widget->move((host->width() - m_widget->width()) / 2,
                   std::max(0, (host->height() - m_widget->height()) / 2));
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
