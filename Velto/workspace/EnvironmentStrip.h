#pragma once

// A thin bar in the colour of the connection's environment tag across the top of the
// window's detail: 2 points for development and staging, 3 for production, nothing (zero
// height, hidden) for none and local.

#include "VeltoCore/connections/ConnectionEnvironment.h"

#include <QColor>
#include <QWidget>

namespace velto {

class EnvironmentStrip : public QWidget {
    Q_OBJECT
public:
    explicit EnvironmentStrip(QWidget* parent = nullptr);
    void setEnvironment(ConnectionEnvironment environment);
    ConnectionEnvironment environment() const { return m_environment; }
    /// Height in points; 0 draws nothing.
    static int stripHeight(ConnectionEnvironment environment);
    static QColor color(ConnectionEnvironment environment);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionEnvironment m_environment;
};

} // namespace velto
