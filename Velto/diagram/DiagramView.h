#pragma once

// The page of one diagram tab: a toolbar row (schema, detail, find, summary, Arrange, zoom,
// Export), a divider, and under it the reading state, the loading state while a big schema's
// first layout is made, the empty state or the canvas. Every control reads or writes the
// tab's model; the view keeps no state of its own.

#include "Velto/diagram/DiagramModel.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace velto {

class DiagramCanvas;
class ElidedLabel;

class DiagramView : public QWidget {
    Q_OBJECT
public:
    enum class State { reading, loading, empty, diagram };

    explicit DiagramView(std::shared_ptr<DiagramModel> model, QWidget* parent = nullptr);

    DiagramModel& model() const { return *m_model; }
    State state() const { return m_state; }
    /// The canvas while the diagram state is shown; null otherwise.
    DiagramCanvas* canvas() const { return m_canvas; }

    /// "3 collections", or "12 tables · 7 foreign keys".
    QString summary() const;
    /// "“sales” has no tables or views yet."
    QString emptyMessage() const;
    bool usesCollections() const;
    /// Return in the find field: reveals the first matching table in graph order.
    void revealFirstMatch();
    /// Puts the Mermaid text on the clipboard once the pool has made it.
    void copyMermaid() const;
    /// The Export button's tip: what it offers, or while an export runs why it waits.
    static QString exportHelp(bool exporting);
    /// Puts the PNG on the clipboard once the pool has drawn it; nothing without a canvas.
    void copyImage() const;
    /// The header's lines, filled in order with the schema, the switch, the find field, and
    /// the summary with the tools: each group on the line before while it holds it.
    const std::array<QWidget*, 4>& headerLines() const { return m_headerLines; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeader();
    void refresh();
    void refreshSchemas();
    void showError();

    std::shared_ptr<DiagramModel> m_model;
    State m_state = State::reading;
    QComboBox* m_schemas = nullptr;
    QAbstractButton* m_allColumns = nullptr;
    QAbstractButton* m_keysOnly = nullptr;
    QLineEdit* m_find = nullptr;
    ElidedLabel* m_summary = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_reading = nullptr;
    QLabel* m_readingText = nullptr;
    QWidget* m_empty = nullptr;
    DiagramCanvas* m_canvas = nullptr;
    QProgressBar* m_exportProgress = nullptr;
    QToolButton* m_export = nullptr;
    std::array<QWidget*, 4> m_headerLines{};
    QWidget* m_detail = nullptr; ///< All Columns | Keys Only
    QWidget* m_tools = nullptr;  ///< the summary, Arrange, the zoom, the export
    QToolButton* m_arrange = nullptr;
    bool m_alertShown = false;
};

} // namespace velto
