#pragma once

// What the transaction control, its begin entries and the notice banner show, derived
// from the window's model and session on every redraw. No widgets here.

#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>

namespace velto {

class WorkspaceModel;

struct TransactionControlFace {
    enum class Kind { hidden, manualCommit, open, failed };
    Kind kind = Kind::hidden;
    QString symbol;     ///< open: "arrow.triangle.branch"; failed: warning triangle
    QColor symbolColor; ///< orange or red
    QString statusText; ///< failed: "Failed"; open: empty (the timer counts)
    QString statusToolTip;
    std::optional<QDateTime> timerStart; ///< open with a known start only
    bool spinner = false;                ///< a commit or rollback is under way
    bool commitShown = false;
    bool commitEnabled = false;
    QString commitText = QStringLiteral("Commit"); ///< Redis: "Exec"
    QString commitToolTip;
    bool rollbackEnabled = false;
    QString rollbackText = QStringLiteral("Roll Back"); ///< Redis: "Discard"
    QString rollbackToolTip;
    QString menuToolTip; ///< manual commit
    /// The begin entries (also in the connection popover).
    bool beginEnabled = false;
    bool beginAsOffered = false; ///< PostgreSQL (or no engine) only

    static TransactionControlFace make(const WorkspaceModel& model);
};

} // namespace velto
