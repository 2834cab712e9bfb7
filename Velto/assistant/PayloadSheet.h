#pragma once

// The sheet that shows exactly what Send would post: the request line, the fixed headers
// and the key's header (masked), and the body as the model would send it now. Nothing on
// it can change the request.

#include <QDialog>
#include <QPointer>

class QLabel;

namespace velto {

class AssistantModel;
class ReadOnlyTextView;

class PayloadSheet : public QDialog {
    Q_OBJECT
public:
    explicit PayloadSheet(AssistantModel& model, QWidget* parent = nullptr);

    /// Reads the model again; the body view keeps its selection when the body is unchanged.
    void refresh();

    /// "POST <url>", one line per fixed header, then "x-api-key: " and the masked key.
    static QStringList headLines(const AssistantModel& model);
    /// The body's UTF-8 size as a file size ("Zero KB", "12.3 kB").
    static QString byteCount(qint64 bytes);

    // For tests.
    ReadOnlyTextView* body() const { return m_body; }
    QStringList shownHead() const;
    QLabel* footer() const { return m_footer; }

private:
    QPointer<AssistantModel> m_model;
    QList<QLabel*> m_head;
    QWidget* m_headBox = nullptr;
    ReadOnlyTextView* m_body = nullptr;
    QLabel* m_footer = nullptr;
};

} // namespace velto
