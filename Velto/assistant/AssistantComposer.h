#pragma once

// The bottom of the assistant panel: the prompt field with Send or Stop, the include toggle
// and Preview, and the line that says what Send would send. It keeps no state: every part
// follows the model.
//
// Hazards:
// - Without a stored key the field takes no text and says so; focus asked of it is handed
//   back (keyNeeded) and goes neither to the tab's editor nor to the key's field: a question
//   typed into the key's field would go to the service as a key on Return.
// - Ctrl+Return belongs to the composer while focus is inside it, over the window's Run
//   Statement.

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velto {

class AssistantModel;

class AssistantComposer : public QWidget {
    Q_OBJECT
public:
    explicit AssistantComposer(AssistantModel& model, QWidget* parent = nullptr);

    /// Puts keyboard focus into the prompt field; without a key, asks for the key's field.
    void focusPrompt();
    /// Reads the model again (the panel calls it when the model changed).
    void refresh();
    /// Only the Send/Stop button, for the changes of a streaming answer.
    void refreshButton();
    /// The include toggle alone, which the editor's text shows or hides.
    void refreshIncludeToggle();

    // For tests.
    QPlainTextEdit* prompt() const { return m_prompt; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* stopButton() const { return m_stop; }
    QCheckBox* includeToggle() const { return m_include; }
    QPushButton* previewButton() const { return m_preview; }
    QLabel* summary() const { return m_summary; }
    QString placeholder() const;

signals:
    /// Focus or a click came to the field while no key is stored.
    void keyNeeded();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitPromptHeight();
    void sendIfAllowed();

    QPointer<AssistantModel> m_model;
    QWidget* m_bar = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_stop = nullptr;
    QCheckBox* m_include = nullptr;
    QPushButton* m_preview = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace velto
