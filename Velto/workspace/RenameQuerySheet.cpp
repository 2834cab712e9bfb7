#include "Velto/workspace/RenameQuerySheet.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/savedqueries/SavedQueries.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {
bool blank(const QString& name) {
    for (const QChar c : name) {
        if (c != ' ' && c != '\t') {
            return false;
        }
    }
    return true;
}
} // namespace

RenameQuerySheet::RenameQuerySheet(WorkspaceModel& model, QUuid id, QWidget* parent)
    : QDialog(parent), m_model(model), m_id(id) {
    setObjectName(QStringLiteral("renameQuery"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Rename Query"), this);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    column->addWidget(title);
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    for (const auto& q : SavedQueries::queries(model.profileID())) {
        if (q.id == id) {
            m_name->setText(q.name);
        }
    }
    column->addWidget(m_name);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_rename = new QPushButton(QStringLiteral("Rename"), this);
    m_rename->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(m_rename);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_rename, &QPushButton::clicked, this, &RenameQuerySheet::rename);
    connect(m_name, &QLineEdit::returnPressed, this, &RenameQuerySheet::rename);
    auto update = [this] { m_rename->setEnabled(!blank(m_name->text())); };
    connect(m_name, &QLineEdit::textChanged, this, update);
    update();
}

void RenameQuerySheet::rename() {
    m_model.renameSavedQuery(m_id, m_name->text());
    accept();
}

} // namespace velto
