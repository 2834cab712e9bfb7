#pragma once

// The sheet in which the user reads, before committing, the exact text the commit will run:
// the change statements with their values written in as literals, framed by the
// transaction lines, with whatever runs before the transaction, after the commit and in any
// case afterwards. Copy, Cancel (Escape) or Commit (Return), which closes the sheet first and
// then calls the host's commit. Statements that can't be built show the error and only
// Close. Everything is recomputed from the model when it changes. A
// window-modal dialog opened with open(); closing it in any way sets the model's showReview
// back to false. Main thread only.
//
// Hazard: a big change set's statements and text are built off the main thread (the
// model's reviewBuilder); until they arrive the sheet shows no text and only Cancel, and
// each refresh drops whatever an earlier one is still building.

#include "VeltoCore/changes/PendingEditsModel.h"
#include "VeltoUI/pending/PendingTexts.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace velto {

class ReviewChangesView : public QDialog {
    Q_OBJECT
public:
    ReviewChangesView(std::shared_ptr<PendingEditsModel> model, std::function<void()> commit,
                      QWidget* parent = nullptr);
    ~ReviewChangesView() override;

    /// Opens the sheet over `parent`; it deletes itself when closed.
    static ReviewChangesView* present(std::shared_ptr<PendingEditsModel> model,
                                      std::function<void()> commit, QWidget* parent);

    QString subtitle() const;
    /// The last commit's failure, in full; empty when the last commit did not fail.
    QString failureText() const;
    /// The review text as shown and copied; empty while the error shows.
    const QString& reviewText() const { return m_text; }
    /// The error's description while statements can't be built.
    const QString& errorText() const { return m_error; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* cancelButton() const { return m_cancel; }
    /// "Commit 2 Statements"; none while the error shows.
    QPushButton* commitButton() const { return m_commitButton; }
    QPushButton* closeButton() const { return m_close; }
    /// Why nothing can be committed yet (a value that won't be accepted); empty otherwise.
    QString blockedText() const;

    /// Change sets with more changes than this are built off the main thread.
    static constexpr int64_t kBuiltAtOnce = 100;

    /// A text's document made off the main thread, until the view takes it.
    struct Document;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Built {
        PendingEditsModel::Review statements;
        PendingTexts::ReviewText review; ///< empty when the statements can't be built
        std::shared_ptr<Document>
            document; ///< the text's view document, when made off the main thread
    };
    void refresh();
    /// Replaces the body: a new one the caller fills, the old one deleted later.
    QVBoxLayout* newBody();
    void showBuilt(const Built& built);
    /// Shows a new body in a sheet already shown.
    void showBody();

    std::shared_ptr<PendingEditsModel> m_model;
    QLabel* m_blocked = nullptr;
    std::function<void()> m_commit;
    QLabel* m_subtitle;
    QLabel* m_failure;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    QString m_text;
    QPointer<QPlainTextEdit> m_textView;
    QString m_error;
    QPushButton* m_copy = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_commitButton = nullptr;
    QPushButton* m_close = nullptr;
    bool m_closed = false;    ///< finished: nothing more is shown
    int64_t m_generation = 0; ///< counts refreshes: a build for an older one is dropped
};

} // namespace velto
