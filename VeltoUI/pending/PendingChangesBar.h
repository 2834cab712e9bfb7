#pragma once

// The bar at the bottom of an editor while it holds pending changes: how many there are,
// why they can't be committed, whether they were restored from a draft, how the open
// transaction takes them, why the last commit failed; Resolve…, Review, Discard and Commit
// (or Apply). It keeps no state: every element is redrawn from the model on its change
// signal. It binds no key itself; the keys in its texts are fixed text.
// Main thread only.

#include "VeltoCore/changes/PendingEditsModel.h"
#include "VeltoUI/pending/PendingTexts.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace velto {

class PendingChangesBar : public QWidget {
    Q_OBJECT
public:
    /// `commit` is the host's commit action; the bar only calls it.
    PendingChangesBar(std::shared_ptr<PendingEditsModel> model, std::function<void()> commit,
                      QWidget* parent = nullptr);
    ~PendingChangesBar() override;

    /// What the model says now, as the bar reads it.
    static PendingTexts::BarInputs inputs(const PendingEditsModel& model);
    /// What the bar shows now.
    const PendingTexts::BarState& state() const { return m_state; }

    QPushButton* resolveButton() const { return m_resolve; }
    QPushButton* reviewButton() const { return m_review; }
    QPushButton* discardButton() const { return m_discard; }
    QPushButton* commitButton() const { return m_commitButton; }

    /// As narrow as the capsule or the buttons, whichever is wider: a narrow room puts the
    /// buttons under the capsule.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    std::shared_ptr<PendingEditsModel> m_model;
    std::function<void()> m_commit;
    PendingTexts::BarState m_state;
    QWidget* m_info;
    QLabel* m_icon;
    QLabel* m_count;
    QVBoxLayout* m_lines;
    QPushButton* m_resolve;
    QPushButton* m_review;
    QPushButton* m_discard;
    QPushButton* m_commitButton;
    QBoxLayout* m_row = nullptr;
    QHBoxLayout* m_buttons = nullptr;
};

} // namespace velto
