#pragma once

// Word that a connection's saved queries were written, for the lists that show them (every
// window's sidebar), so they need not read the files again on a schedule of their own.

#include <QObject>
#include <QUuid>

namespace velto {

class SavedQueryChanges : public QObject {
    Q_OBJECT
public:
    /// The process's one instance; main thread.
    static SavedQueryChanges& shared();

signals:
    /// The profile's list was written (saving, renaming and deleting all write it whole).
    void changed(const QUuid& profileID);
};

} // namespace velto
