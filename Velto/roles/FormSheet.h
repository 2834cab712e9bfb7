#pragma once

// The frame of the roles tab's form sheets (the editors and the grant sheets): the heading
// in the title font, a scrolling form the sheet fills section by section, and the footer
// with the failure, progress, Cancel and the sheet's action, which is the default button.

#include <QString>

class QDialog;
class QLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace velto {

class SheetFooter;

struct FormSheet {
    QVBoxLayout* outer = nullptr;    ///< the sheet's own column
    QScrollArea* scroll = nullptr;   ///< shows `form`
    QWidget* form = nullptr;         ///< the scrolled page
    QVBoxLayout* sections = nullptr; ///< where the sheet adds its sections

    /// Lays out `sheet`: the heading, then the empty form.
    static FormSheet begin(QDialog& sheet, const QString& heading);
    /// Closes the form with a stretch, puts it in the scroll area, then `notes` (when
    /// given) under it, and adds the footer; its Cancel rejects the sheet.
    SheetFooter* finish(QDialog& sheet, const QString& actionTitle, QLayout* notes = nullptr) const;
};

} // namespace velto
