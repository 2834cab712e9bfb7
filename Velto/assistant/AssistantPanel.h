#pragma once

// The assistant's side panel of a query or table tab: the header row, the conversation
// (the key form while no key is stored, the context card, the exchanges, the suggestions)
// and the composer; it presents the payload sheet while the model asks for it. A pure view
// of the model: it keeps nothing but the prompt's focus. A streaming answer redraws only
// the last exchange, at most once per frame.

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velto {

class APIKeyForm;
class AssistantComposer;
class AssistantModel;
class ExchangeView;
class PayloadSheet;

class AssistantPanel : public QWidget {
    Q_OBJECT
public:
    explicit AssistantPanel(AssistantModel& model, QWidget* parent = nullptr);
    ~AssistantPanel() override;

    /// The tab's content with the panel behind a divider at its trailing edge, 360 points
    /// wide, shown while the model is presented. The panel is made at the first showing.
    /// A tab without an assistant (`model` null) gets the content alone, never a panel.
    static QWidget* beside(QWidget* content, AssistantModel* model, QWidget* parent);
    /// The panel `beside` made for a container, if any yet.
    static AssistantPanel* of(QWidget* container);

    /// The suggestions of the empty state for a table named `name`.
    static QStringList suggestions(const QString& name);
    /// Draws what changed now rather than at the next frame.
    void flush();
    /// The tab's SQL or table query changed: the composer reads them again.
    void tabChanged();
    /// The query tab's text changed by a key: what a key changes now, the composer's summary
    /// (which reads the whole text) once typing pauses.
    void textChanged();

    // For tests.
    QLabel* title() const { return m_title; }
    QPushButton* newConversationButton() const { return m_new; }
    QPushButton* closeButton() const { return m_close; }
    APIKeyForm* keyForm() const { return m_keyForm; }
    QWidget* contextCard() const { return m_contextCard; }
    const QList<ExchangeView*>& exchangeViews() const { return m_exchanges; }
    QWidget* suggestionsBox() const { return m_suggestions; }
    QList<QPushButton*> suggestionButtons() const;
    AssistantComposer* composer() const { return m_composer; }
    PayloadSheet* payloadSheet() const { return m_sheet; }
    QScrollArea* conversation() const { return m_scroll; }

private:
    void scheduleExchanges();
    /// At a timer's redraw new segment views are made for an eighth of a frame at most.
    void refreshExchanges(bool whole = true);
    void refreshChrome();
    void refreshContext();
    void refreshKeySlot();
    void refreshSuggestions();
    void refreshSheet();
    void scrollToEnd();

    QPointer<AssistantModel> m_model;
    QLabel* m_sparkles = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_close = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_keySlot = nullptr;
    APIKeyForm* m_keyForm = nullptr;
    QWidget* m_contextCard = nullptr;
    QString m_contextKey = QStringLiteral("-"); ///< what the card shows; "-": not drawn yet
    QList<ExchangeView*> m_exchanges;
    QWidget* m_suggestions = nullptr;
    QString m_suggestionsKey = QStringLiteral("-");
    AssistantComposer* m_composer = nullptr;
    PayloadSheet* m_sheet = nullptr;
    QTimer m_redraw;
    QTimer m_pulse;
    QTimer m_textSettled;
    qsizetype m_answerSize = -1;
    qsizetype m_exchangeCount = 0;
    int m_lastPhase = -2; ///< the last exchange's phase the composer was drawn for
    QUuid m_lastID;
    bool m_followEnd = false; ///< a scroll to the end waits for the layout's new range
};

} // namespace velto
