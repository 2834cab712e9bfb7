#pragma once

// The form through which the user gives the assistant their API key, has the service check
// it, stores it, and removes it. Compact inside the panel (always the entry row), full in
// the settings window (the saved-key row once a key is stored). The form keeps only the
// typed text, whether a check runs, and the last outcome.
//
// Hazard: Return in the key field holds to the Save button's guard (a key that is not
// blank, no check running), so no empty key is sent and no two checks overlap.

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

class AssistantSettings;

class APIKeyForm : public QWidget {
    Q_OBJECT
public:
    APIKeyForm(AssistantSettings& settings, bool compact, QWidget* parent = nullptr);

    /// The Save button's action, and Return's.
    void save();
    /// Deletes the stored key; a store that refuses keeps it, silently.
    void removeKey();
    /// Empties the typed text and the last outcome, as a new form shows them.
    void clear();

    bool saving() const { return m_saving; }
    struct Message {
        QString text;
        bool isError = false;
    };
    const std::optional<Message>& message() const { return m_message; }

    // For tests.
    QLineEdit* keyField() const { return m_key; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* removeButton() const { return m_remove; }
    QWidget* entryRow() const { return m_entry; }
    QWidget* savedRow() const { return m_saved; }
    QLabel* messageLabel() const { return m_messageText; }

signals:
    void saved();

private:
    friend struct APIKeyFormSave;
    void refresh();
    void finishSave(const QString& name);
    void failSave(const QString& message);

    AssistantSettings& m_settings;
    bool m_compact;
    bool m_saving = false;
    std::optional<Message> m_message;
    QLineEdit* m_key = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    QWidget* m_entry = nullptr;
    QWidget* m_link = nullptr;
    QWidget* m_saved = nullptr;
    QLabel* m_savedText = nullptr;
    QWidget* m_messageRow = nullptr;
    QLabel* m_messageIcon = nullptr;
    QLabel* m_messageText = nullptr;
};

} // namespace velto
