#pragma once

// Word that a connection's saved queries changed, for the lists that show them (every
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
    /// The profile's list was saved (saving, renaming and deleting all save it whole), or
    /// read on a pool thread (SavedQueries::loadLater).
    void changed(const QUuid& profileID);
};

} // namespace velto
