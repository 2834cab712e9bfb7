#pragma once

// The inspector's view of one focused cell: its column, type, size and edit state, the
// value's problem, links to the rows it refers to, and the whole value, as a text editor,
// a value menu (booleans, enumerations) or a read-only text in one of three formats;
// below it the row part. Everything it reads or changes goes through the InspectorSource.
//
// The editor works on a draft: typing never changes the source. The draft reaches the
// source only at set moments (the editor loses the focus, another cell is focused,
// Ctrl+Return, a date is picked, the owner's commit ends editing) and only when it
// differs from the text it was loaded as, so a value shown cut short, pretty-printed or
// unchanged is never written back behind the user's back. Escape throws the draft away.
// A check 0.25 s after the last keystroke says whether the server would take the draft.
//
// Main thread only. The owner calls refresh() whenever the source's state may have
// changed and setInspectedCell() when the grid's focus moves.

#include "Velto/query/InspectorSource.h"

#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/changes/EditValue.h"
#include "VeltoCore/connections/DatabaseEngine.h"
#include "VeltoCore/valuetext/DateTimeText.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace velto {

class GridDataSource;
class RowInspector;
class UserDefaults;
class WorkspaceModel;

class CellInspector : public QWidget {
    Q_OBJECT
public:
    /// How the read-only view shows a value; the labels are the format picker's segments.
    enum class ValueFormat { automatic, raw, hex };
    static QString label(ValueFormat format);

    /// Longest value shown whole and offered for text editing, in characters.
    static constexpr qsizetype kCharacterLimit = 200000;
    /// Appended after the first kCharacterLimit characters of a longer value.
    static QString shorteningNote();
    static constexpr int kHexLineBytes = 16;
    static constexpr qsizetype kHexLimit = 65536;
    static constexpr std::chrono::milliseconds kLiveCheckDelay{250};

    // ---- The named steps (pure; the view calls them with what the source answers) ----
    /// The text an editor starts from: empty for NULL and DEFAULT; JSON pretty-printed in
    /// automatic format when isJSONDraft holds.
    static QString draftText(const EditValue& value, ValueFormat format,
                             const std::optional<CatalogColumn>& column, DatabaseEngine engine);
    /// The read-only view's text in the format; a Redis value shown escaped dumps the bytes
    /// it stands for.
    static QString displayText(const EditValue& value, ValueFormat format,
                               const std::optional<CatalogColumn>& column,
                               DatabaseEngine engine = DatabaseEngine::postgres);
    /// The byte size shown in the header; none for NULL, DEFAULT and sizeless types. A Redis
    /// value shown escaped counts the bytes it stands for.
    static std::optional<QString> sizeText(const EditValue& value,
                                           const std::optional<CatalogColumn>& column,
                                           DatabaseEngine engine = DatabaseEngine::postgres);
    /// Whether the value area is a text editor.
    static bool editsAsText(bool canEdit, ValueFormat format, const EditValue& value);
    /// jsonb, and json on MySQL and MariaDB: the draft is pretty-printed.
    static bool isJSONDraft(const std::optional<CatalogColumn>& column, DatabaseEngine engine);
    static std::optional<DateTimeText::Kind> dateKind(const std::optional<CatalogColumn>& column);
    /// A byte count in memory style: "Zero KB", "1 byte", "512 bytes", "2 KB", "1.5 MB".
    static QString byteCountText(int64_t bytes);
    /// "Not valid JSON" when the text is no JSON (a lone scalar is JSON); else none.
    static std::optional<QString> jsonProblem(const QString& text);

    /// `gridSource` tells which grid's end-editing notification commits (or drops) the
    /// draft: the owner's commit and discard end editing before they read the changes.
    /// `defaults` keeps "inspectorRowShown"; none: UserDefaults::standard().
    CellInspector(InspectorSource& source, GridPosition focus, WorkspaceModel& workspace,
                  std::function<const GridDataSource*()> gridSource,
                  UserDefaults* defaults = nullptr, QWidget* parent = nullptr);
    ~CellInspector() override;

    /// Reads everything again; reloads the draft unless the editor has the focus.
    void refresh();
    /// The view is about to go: the draft goes to its cell, and from now on nothing reaches
    /// the source (no focus-out commit, no late check answer). `keepAlive` holds the
    /// source's owner until the view is deleted.
    void retire(std::shared_ptr<void> keepAlive);
    /// The grid focused another cell: the draft goes to the old cell, then the new one loads.
    void setInspectedCell(GridPosition focus);

    const GridPosition& inspectedCell() const { return m_focus; }
    ValueFormat format() const { return m_format; }
    void setFormat(ValueFormat format);
    const QString& draft() const { return m_draft; }
    const QString& draftStart() const { return m_draftStart; }
    const std::optional<GridPosition>& draftPosition() const { return m_draftPosition; }
    const std::optional<QString>& liveProblem() const { return m_liveProblem; }
    bool rowShown() const { return m_rowShown; }
    void setRowShown(bool shown);

    /// Replaces the draft with the cell's current value.
    void loadDraft();
    /// Hands a changed draft to the source, only at the cell it was loaded for.
    void commitDraft(GridPosition at);
    /// Escape: the loaded text back, nothing recorded.
    void revertDraft();
    /// "Set to NULL".
    void storeNull();
    /// Copy: the whole current value ("NULL", "DEFAULT" for those), never the draft.
    void copyValue();

    // For tests and snapshots.
    QPlainTextEdit* editor() const { return m_editor; }
    QLabel* problemLabel() const { return m_problem; }
    QLabel* readOnlyText() const { return m_readOnly; }
    QDateTimeEdit* datePicker() const { return m_datePicker; }
    RowInspector* rowPart() const { return m_row; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Area { menu, editor, readOnly };
    Area area() const;
    void showHeader();
    void showValue();
    void showDateRow();
    void pickDate();
    void setNow();
    void draftEdited();
    void runLiveCheck();
    void setLiveProblem(std::optional<QString> problem);
    void choose(int index);
    std::optional<CatalogColumn> column() const;
    EditValue current() const;
    DatabaseEngine engine() const;

    InspectorSource& m_source;
    GridPosition m_focus;
    WorkspaceModel& m_workspace;
    std::function<const GridDataSource*()> m_gridSource;
    UserDefaults& m_defaults;
    ValueFormat m_format = ValueFormat::automatic;
    bool m_rowShown = true;
    QString m_draft;
    QString m_draftStart;
    std::optional<GridPosition> m_draftPosition;
    std::optional<QString> m_liveProblem;
    /// Raised on every draft change: a check that answers for an older draft is dropped.
    uint64_t m_checkGeneration = 0;
    bool m_settingDraft = false;
    bool m_settingPicker = false;
    bool m_retired = false;
    std::shared_ptr<void> m_keepAlive;

    QLabel* m_name;
    QButtonGroup* m_formats;
    QLabel* m_type;
    QLabel* m_size;
    QLabel* m_edited;
    QPushButton* m_setNull;
    QToolButton* m_copy;
    QWidget* m_problemRow;
    QLabel* m_problem;
    QWidget* m_links;
    QVBoxLayout* m_linksLayout;
    QStackedWidget* m_value;
    QWidget* m_menuPage;
    QWidget* m_segments;
    QButtonGroup* m_segmentGroup;
    QComboBox* m_popup;
    QList<std::optional<QString>> m_choiceValues;
    QWidget* m_editorPage;
    QWidget* m_dateRow;
    QDateTimeEdit* m_datePicker;
    QLabel* m_zone;
    QPushButton* m_now;
    QPlainTextEdit* m_editor;
    QLabel* m_readOnly;
    RowInspector* m_row;
    QTimer* m_checkTimer;
};

} // namespace velto
