#include "VeltoCore/connections/TypedNameConfirmation.h"

namespace velto {

bool TypedNameConfirmation::accepts(const QString& typed, const QString& name) const {
    return !isAsked() || matches(typed, name);
}

QString TypedNameConfirmation::prompt(const QString& name, const QString& place,
                                      const QString& purpose) const {
    return QStringLiteral("This is a ") + m_environment.title().toLower() + u' ' + place +
           QString::fromUtf8(". Type “") + name + QString::fromUtf8("” to ") + purpose + u'.';
}

bool TypedNameConfirmation::matches(const QString& typed, const QString& name) {
    // A name typed on a keyboard that composes "é" from "e" and U+0301 is still the name.
    return typed.normalized(QString::NormalizationForm_C) ==
           name.normalized(QString::NormalizationForm_C);
}

} // namespace velto
