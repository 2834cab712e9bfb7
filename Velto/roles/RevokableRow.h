#pragma once

// One row of a privilege list, for roles and for accounts alike: a symbol, a selectable
// monospaced name with its tags, a caption of what is granted under it, and a Revoke
// button that shows faintly until the pointer is over the row.

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace velto {

class RevokableRow : public QWidget {
    Q_OBJECT
public:
    QPushButton* revokeButton() const { return m_revoke; }
    bool hovering() const { return m_hovering; }

protected:
    RevokableRow(const QString& symbol, const QString& name, QWidget* parent);
    /// After the name, in the order added.
    void addTag(const QString& text, const QColor& color);
    /// Unwrapped, a row's height is known before it is built.
    void setCaption(const QString& text, bool wraps);
    /// At the end of the caption's line: the tags keep the name's line, so a narrow row
    /// needs room for the wider of the two, not for both.
    void setRevoke(const QString& toolTip, std::function<void()> revoke);

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovering(bool on);

    QHBoxLayout* m_row = nullptr;
    QVBoxLayout* m_column = nullptr;
    QHBoxLayout* m_line = nullptr;
    QHBoxLayout* m_captionLine = nullptr;
    QPushButton* m_revoke = nullptr;
    bool m_hovering = false;
};

} // namespace velto
