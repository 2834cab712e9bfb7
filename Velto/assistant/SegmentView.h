#pragma once

// One piece of an answer: prose as inline Markdown, or code as a card with its listing and
// its actions (Run, Replace Statement / Insert / Open in New Query, Copy). Prose is never
// rendered as blocks (headings, lists, quotes, tables are shown as typed), images never
// load, and a link never opens by itself.

#include "Velto/assistant/SegmentText.h"
#include "VeltoCore/assistant/AssistantSegment.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace velto {

class AssistantModel;

class SegmentView : public QWidget {
    Q_OBJECT
public:
    SegmentView(const AssistantSegment& segment, AssistantModel& model, QWidget* parent = nullptr);

    /// Redraws only when the segment differs from the one shown. An open segment (still
    /// growing) is not kept: holding its text would make the answer's next piece copy it.
    void setSegment(const AssistantSegment& segment, bool open = false);
    const AssistantSegment& segment() const { return m_segment; }
    /// Titles the actions for the tab as it is now (the fix statement may have been edited).
    void refreshActions();

    /// Prose's Markdown with every block marker escaped and line breaks kept, so only
    /// inline syntax (emphasis, code spans, links) takes effect; images become text.
    static QString inlineMarkdown(const QString& text);
    /// The HTML a prose segment shows.
    static QString proseHtml(const QString& text);

    // For tests.
    /// The prose's text; null for code.
    SegmentText* text() const { return m_prose; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* placeButton() const { return m_place; }
    QPushButton* copyButton() const { return m_copy; }
    QWidget* actionRow() const { return m_actions; }

private:
    void build();
    void changeEvent(QEvent* event) override;

    AssistantSegment m_segment;
    qsizetype m_shownSize = -1; ///< the open segment's text size shown; -1: m_segment is whole
    QPointer<AssistantModel> m_model;
    SegmentText* m_prose = nullptr;
    SegmentText* m_text = nullptr; ///< the code's listing
    QWidget* m_actions = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_place = nullptr;
    QPushButton* m_copy = nullptr;
    QLabel* m_language = nullptr;
};

} // namespace velto
