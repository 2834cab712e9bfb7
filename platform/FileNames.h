#pragma once

// Names made from what a server or a profile calls things (a database, a table, a
// connection's display name) and offered as a file's name in a save panel.

#include <QString>

namespace velto::FileNames {

/// The name as one path component: every "/", ":" and control character becomes "-", so a
/// database named "../../x" suggests no folder at all.
inline QString safeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'/' || c == u':' || c.category() == QChar::Other_Control) {
            out += u'-';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace velto::FileNames
