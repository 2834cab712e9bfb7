/*
 * Stacks a title above one content widget in a vertical layout; the content can later be swapped
 * in the same slot while the title stays.
 */
#include "Velto/roles/RoleSection.h"

#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velto {

RoleSection::RoleSection(QString title, QWidget* content, QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)),
      m_title(new ElidedLabel(title, Qt::ElideRight, this)), m_content(content) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
    m_title->setFont(Typography::headline(*this));
    m_layout->addWidget(m_title);
    m_layout->addWidget(content);
}

void RoleSection::setContent(QWidget* content) {
    QWidget* old = m_content;
    m_content = content;
    m_layout->replaceWidget(old, content);
    // Out of the layout, the old widget is still the section's child and would stay visible until
    // deleted.
    old->hide();
    old->deleteLater();
    content->show();
}

QString RoleSection::title() const {
    return m_title->text();
}

} // namespace velto
