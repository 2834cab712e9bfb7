#pragma once

// A symbol on a softly tinted circle, the badge at the head of a state or detail page.

#include <QColor>
#include <QString>
#include <QWidget>

namespace velto {

class StateBadge : public QWidget {
    Q_OBJECT
public:
    StateBadge(QString symbol, QColor tint, int size, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    const QColor& tint() const { return m_tint; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_tint;
    int m_size;
};

} // namespace velto
