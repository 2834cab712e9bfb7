#include "sql/TrimmingWhitespace.h"

namespace velto {

QString trimmingWhitespace(QStringView text) {
    // QChar::isSpace is the Unicode White_Space set; every member lies in the BMP, so testing
    // single code units never splits a surrogate pair.
    return text.trimmed().toString();
}

} // namespace velto
