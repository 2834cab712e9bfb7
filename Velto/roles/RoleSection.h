#pragma once

// A titled block of a detail page: the title in the headline font, 10 points above the
// caller's content. Knows nothing of roles.

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velto {

class RoleSection : public QWidget {
    Q_OBJECT
public:
    /// `content` becomes a child of the section.
    RoleSection(QString title, QWidget* content, QWidget* parent = nullptr);

    QString title() const;
    QWidget* content() const { return m_content; }
    /// Puts `content` in place of the current one, which goes once the events at hand are
    /// done (it may hold the button whose click led here).
    void setContent(QWidget* content);

private:
    QVBoxLayout* m_layout;
    QLabel* m_title;
    QWidget* m_content;
};

} // namespace velto
