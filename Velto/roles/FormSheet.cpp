/*
 * Builds a form sheet's frame in two halves around the caller's own work: begin() lays out the
 * heading and makes a form that is not yet shown, the caller fills `sections`, and finish()
 * installs that form and adds the footer. finish() must come once, on the same sheet, after the
 * sections are in, since its stretch has to stay below them.
 */
#include "Velto/roles/FormSheet.h"

#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"

#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto {

FormSheet FormSheet::begin(QDialog& sheet, const QString& heading) {
    FormSheet frame;
    frame.outer = new QVBoxLayout(&sheet);
    frame.outer->setContentsMargins(0, 0, 0, 0);
    frame.outer->setSpacing(0);
    auto* title = new QLabel(heading, &sheet);
    title->setFont(Typography::title3(sheet));
    title->setMargin(18);
    frame.outer->addWidget(title);
    frame.scroll = new QScrollArea(&sheet);
    frame.scroll->setWidgetResizable(true);
    frame.scroll->setFrameShape(QFrame::NoFrame);
    // The frame is no stop of its own: the first Tab reaches the first field.
    frame.scroll->setFocusPolicy(Qt::NoFocus);
    // Made without a parent, the form has no owner until finish() hands it to the scroll area,
    // which then deletes it.
    frame.form = new QWidget;
    frame.sections = new QVBoxLayout(frame.form);
    frame.sections->setContentsMargins(18, 0, 18, 8);
    frame.sections->setSpacing(12);
    return frame;
}

SheetFooter* FormSheet::finish(QDialog& sheet, const QString& actionTitle, QLayout* notes) const {
    sections->addStretch();
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    if (notes) {
        outer->addLayout(notes);
    }
    auto* footer = new SheetFooter(actionTitle, SheetFooter::Kind::normal, &sheet);
    footer->setContentsMargins(16, 16, 16, 16);
    outer->addWidget(footer);
    QObject::connect(footer, &SheetFooter::cancelled, &sheet, &QDialog::reject);
    return footer;
}

} // namespace velto
