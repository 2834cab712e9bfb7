#include "Velto/roles/RoleSection.h"

#include "Velto/roles/RolesStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velto {

RoleSection::RoleSection(QString title, QWidget* content, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_title->setFont(RolesStyle::headline(*this));
    layout->addWidget(m_title);
    layout->addWidget(content);
}

QString RoleSection::title() const {
    return m_title->text();
}

} // namespace velto
