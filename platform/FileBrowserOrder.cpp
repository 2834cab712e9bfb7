/*
 * Builds a fresh collator from the default locale at each call, so one already handed out ignores
 * later locale changes.
 */
#include "platform/FileBrowserOrder.h"

#include <QLocale>

namespace velto {

QCollator fileBrowserCollator() {
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace velto
