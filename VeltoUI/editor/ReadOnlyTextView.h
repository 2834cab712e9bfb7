#pragma once

// A scrollable plain text that can be selected and copied but not edited, in the 11 pt
// fixed font with an 8-point inset. Setting an equal text leaves the view (and its
// selection) as it is; a different text replaces the whole text.

#include <QPlainTextEdit>

namespace velto {

class ReadOnlyTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ReadOnlyTextView(const QString& text = QString(), QWidget* parent = nullptr);

    /// Replaces the text only when it differs from the one shown.
    void setText(const QString& text);
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

} // namespace velto
