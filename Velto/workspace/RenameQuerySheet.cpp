/*
 * Asks for a new name for one saved query and hands it to the workspace model. The sheet looks the
 * query up by id once, to fill the field; after that the button's state follows the text, and both
 * the button and Return end in rename(). The model is held by reference and has to outlive the
 * sheet.
 */
#include "Velto/workspace/RenameQuerySheet.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/SheetFooter.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {
// An empty name counts as blank because the loop never runs. Only space and tab are skipped, so a
// no-break space makes a name non-blank.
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
    // If no saved query has this id, the field stays empty and Rename starts disabled.
    for (const auto& q : SavedQueries::queries(model.profileID())) {
        if (q.id == id) {
            m_name->setText(q.name);
        }
    }
    column->addWidget(m_name);
    auto* footer = new SheetFooter(QStringLiteral("Rename"), SheetFooter::Kind::normal, this);
    m_rename = footer->actionButton();
    column->addWidget(footer);
    connect(footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(footer, &SheetFooter::actionTriggered, this, &RenameQuerySheet::rename);
    answerOnReturn(*m_name, [this] { rename(); });
    auto update = [this, footer] { footer->setActionEnabled(!blank(m_name->text())); };
    connect(m_name, &QLineEdit::textChanged, this, update);
    // The field was filled before textChanged was connected, so the first state has to be set by
    // hand.
    update();
}

// Closes the sheet whether or not the model took the name, so Return on a blank field ends it too.
void RenameQuerySheet::rename() {
    m_model.renameSavedQuery(m_id, m_name->text());
    accept();
}

} // namespace velto
