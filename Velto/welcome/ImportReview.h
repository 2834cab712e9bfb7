#pragma once

#include "VeltoCore/connectionstrings/ImportCandidate.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace velto {

class SheetFooter;

/// What the import review sheet shows and which candidates are chosen: new connections start
/// chosen, repeats unchosen. Plain value; the sheet is its view.
class ImportReview {
public:
    /// `candidates` already marked for duplicates, in import order.
    explicit ImportReview(QList<ImportCandidate> candidates);

    const QList<ImportCandidate>& candidates() const { return m_candidates; }
    const QSet<QUuid>& chosen() const { return m_chosen; }
    bool isChosen(const QUuid& id) const { return m_chosen.contains(id); }
    void setChosen(const QUuid& id, bool chosen);
    void selectAll();
    void selectNone();
    bool canSelectAll() const { return m_chosen.size() != m_candidates.size(); }
    bool canSelectNone() const { return !m_chosen.isEmpty(); }
    bool canImport() const { return !m_chosen.isEmpty(); }

    /// "Import 3 connections" ("connection" for one).
    QString title() const;
    /// The source, the saved repeats and the repeats within the list, joined with " · ".
    QString summary() const;
    /// "Import 3", or "Import" with nothing chosen.
    QString importTitle() const;
    /// The chosen candidates in list order.
    QList<ImportCandidate> chosenCandidates() const;
    /// A row's third line after the origin: "Password to keyring", then the repeat note.
    static QStringList notes(const ImportCandidate& candidate);

private:
    QList<ImportCandidate> m_candidates;
    QSet<QUuid> m_chosen;
};

/// The sheet over an import: one row per candidate to choose, Select All / None, Cancel and
/// Import. `commit` is called at most once, with the chosen candidates, before it closes.
class ImportReviewSheet : public QDialog {
    Q_OBJECT
public:
    ImportReviewSheet(QList<ImportCandidate> candidates,
                      std::function<void(QList<ImportCandidate>)> commit,
                      QWidget* parent = nullptr);
    const ImportReview& review() const { return m_review; }
    /// The row buttons in candidate order (tests and snapshots).
    const QList<QPushButton*>& rows() const { return m_rows; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* selectNoneButton() const { return m_selectNone; }

private:
    void refresh();
    void importChosen();

    ImportReview m_review;
    std::function<void(QList<ImportCandidate>)> m_commit;
    QList<QPushButton*> m_rows;
    SheetFooter* m_footer = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_selectNone = nullptr;
};

} // namespace velto
