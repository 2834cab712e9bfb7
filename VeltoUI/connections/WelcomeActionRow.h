#pragma once

// One clickable action of the welcome window and of an empty workspace window: a symbol
// tile, a title over a one-line detail cut in the middle, and an optional shortcut at the end
// of the detail's line. A soft rounded highlight fades in under the pointer (ease-out 0.12 s;
// under Reduce Motion an ease-in-out of 0.15 s). Main thread only.

#include <QPushButton>
#include <QVariantAnimation>

#include <array>

class QLabel;

namespace velto {

class ElidedLabel;

class WelcomeActionRow : public QPushButton {
    Q_OBJECT
public:
    /// The side of a row's symbol tile, in points.
    static constexpr int tileSize = 30;
    /// The symbols of the welcome window's actions, in their order (new connection, SQLite
    /// file, the clipboard's connection, import); their pictures are drawn as the program is
    /// built.
    static constexpr std::array<const char*, 4> welcomeSymbols{"plus", "doc.fill", "link",
                                                               "square.and.arrow.down"};
    /// The side of the welcome window's app mark, in points.
    static constexpr int welcomeMarkSize = 60;

    WelcomeActionRow(const QString& title, const QString& detail, const QString& symbol,
                     const QColor& tint, const QString& shortcut = QString(),
                     QWidget* parent = nullptr);

    /// New texts, as the clipboard row changes with what the clipboard holds. An "&" in
    /// `title` marks its access key ("&&" is an ampersand).
    void setTexts(const QString& title, const QString& detail);
    /// The title as shown, without its mark.
    QString title() const;
    QString detail() const;
    /// The width at which neither text is cut. sizeHint() is a push button's, which knows
    /// nothing of the texts laid out inside it.
    int naturalWidth() const;
    /// The least room that keeps the title and the keys whole, the detail giving way.
    QSize minimumSizeHint() const override;
    QLabel* titleLabel() const { return m_title; }
    ElidedLabel* detailLabel() const { return m_detail; }
    /// The highlight's strength, 0 (none) to 1 (the pointer is over the row).
    qreal hoverLevel() const { return m_level; }
    bool hovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovering(bool hovering);
    void applyColours();

    QLabel* m_title = nullptr;
    QString m_plainTitle;
    ElidedLabel* m_detail = nullptr;
    QLabel* m_keys = nullptr;
    QVariantAnimation m_fade;
    qreal m_level = 0;
    bool m_hovering = false;
};

} // namespace velto
