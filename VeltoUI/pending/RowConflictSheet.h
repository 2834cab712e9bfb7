#pragma once

// The sheet that shows a row someone else changed or deleted since it was loaded: as it was
// loaded, as it now stands on the server and as the user edited it, and lets the user keep
// their changes, take the other version, or leave the decision for later (Cancel). The
// resolving buttons call the resolver and do not close the sheet: the resolver clears its
// showsConflict and the host closes the sheet on that change. A window-modal dialog opened
// with open(); `showsAll` starts false every time it is made. Main thread only.

#include "VeltoCore/changes/RowConflict.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace velto {

class RowConflictSheet : public QDialog {
    Q_OBJECT
public:
    RowConflictSheet(RowConflict conflict, std::shared_ptr<RowConflictResolver> model,
                     QWidget* parent = nullptr);
    ~RowConflictSheet() override;

    /// The title by case: changed before a delete, changed since loading, changed or gone,
    /// gone.
    static QString title(const RowConflict& conflict);
    /// The case's sentence and the engine's closing sentence.
    static QString subtitle(const RowConflict& conflict, DatabaseEngine engine);
    /// "You both changed x, y and z. Keeping your changes replaces theirs."; none when the
    /// row is gone or no column was changed by both.
    static std::optional<QString> warning(const RowConflict& conflict);
    /// The columns the table lists: all with `showsAll`, else those they changed and those
    /// with an edit, in the conflict's order. Empty when the row is gone.
    static QStringList listedColumns(const RowConflict& conflict, bool showsAll);

    const RowConflict& conflict() const { return m_conflict; }
    bool showsAll() const { return m_showsAll; }
    void setShowsAll(bool on);
    /// Listed column names, in table order (what the comparison table shows now).
    QStringList shownColumns() const;
    QString titleText() const;
    QString subtitleText() const;
    /// The comparison table's header titles ("Column", "When loaded", "Now", maybe "Yours").
    QStringList headerTitles() const;
    /// Buttons in row order, Cancel first.
    QList<QPushButton*> buttons() const;
    QCheckBox* showAllBox() const { return m_showAll; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildTable();
    void fillTable();

    RowConflict m_conflict;
    std::shared_ptr<RowConflictResolver> m_model;
    bool m_showsAll = false;
    QLabel* m_title;
    QLabel* m_subtitle;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_table = nullptr;
    QCheckBox* m_showAll = nullptr;
    QList<QPushButton*> m_buttons;
    QStringList m_headers;
};

} // namespace velto
