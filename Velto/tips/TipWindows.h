#pragma once

// Which window owns which tip: a tip shows in the window that is in front when it first
// becomes due there, and in no other window for the rest of the run. Entries are only ever
// added; nothing is persisted.

#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

class TipWindows : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The process's record, made on first use (main thread).
    static TipWindows& shared();

    std::optional<QUuid> owner(const QString& tip) const;
    /// Whether an anchor hands the tip to its popup: only when its window looks active, and,
    /// inside a workspace window (`window` set), only when no other window owns the tip.
    bool handsTip(const QString& tip, bool appearsActive, const std::optional<QUuid>& window) const;
    /// The anchor's claim while the tip is eligible and its window looks active: the first
    /// window to claim a tip owns it; later claims change nothing. Outside a workspace window
    /// nothing is claimed.
    void claim(const QString& tip, bool eligible, bool appearsActive,
               const std::optional<QUuid>& window);

signals:
    /// A window took a tip; anchors read owner() again.
    void ownerChanged(const QString& tip);

private:
    QMap<QString, QUuid> m_owner;
};

} // namespace velto
