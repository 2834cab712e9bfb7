#pragma once

// A titled block of a detail page: the title in the headline font, 10 points above the
// caller's content. Knows nothing of roles.

#include <QString>
#include <QWidget>

class QLabel;

namespace velto {

class RoleSection : public QWidget {
    Q_OBJECT
public:
    /// `content` becomes a child of the section.
    RoleSection(QString title, QWidget* content, QWidget* parent = nullptr);

    QString title() const;
    QWidget* content() const { return m_content; }

private:
    QLabel* m_title;
    QWidget* m_content;
};

} // namespace velto
