#pragma once

// The structure tab's definition: the relation's CREATE text as the session reads it from
// the database (pending changes never show here), coloured and selectable, with Copy and
// Open in Query Tab over its corner. It reads again when the relation changes or the
// session publishes a new catalog; a read for an older key or a closed view is dropped.
// Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;
class QTextEdit;

namespace velto {

class StructureModel;
class WorkspaceModel;

class DefinitionView : public QWidget {
    Q_OBJECT
public:
    DefinitionView(StructureModel& model, WorkspaceModel& workspace, QWidget* parent = nullptr);

    const std::optional<QString>& sql() const { return m_sql; }
    const std::optional<QString>& error() const { return m_error; }
    /// What shows now: the text, the error or the spinner.
    enum class Shows { text, error, progress };
    Shows shows() const;
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* openButton() const { return m_open; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// The definition's SQL colours, of the appearance in force.
    void colourText();
    void load();
    void apply(const QString& key, std::optional<QString> sql, std::optional<QString> error);
    void rebuild();
    QString key() const;
    void placeButtons();

    QPointer<StructureModel> m_model;
    QPointer<WorkspaceModel> m_workspace;
    std::optional<QString> m_sql;
    std::optional<QString> m_error;
    QString m_loadingKey;
    QWidget* m_shown = nullptr;
    QTextEdit* m_text = nullptr;
    QWidget* m_buttons;
    QPushButton* m_copy;
    QPushButton* m_open;
};

} // namespace velto
