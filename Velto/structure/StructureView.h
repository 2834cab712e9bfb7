#pragma once

// The structure tab of one table or other relation: a header with the name, comment and
// facts, a picker of sections, and the chosen section; a band for banners above them, the
// pending-changes bar at the bottom while the draft differs from the loaded design, and
// the tab's sheets. It holds no design data: every control reads the model and calls its
// operations, and the whole view follows the model's changed signal. Main thread only.
//
// Hazards: callbacks hold the view through QPointer and the model through the shared
// pointer the host hands in (the table tab's model keeps the structure model alive). The
// commit task is not tied to the view; the size query is, and an answer for an older
// relation or a closed view is dropped.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QBoxLayout;
class QAbstractButton;
class QButtonGroup;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace velto {

class BannerBand;
class ColumnsSection;
class DisplaySettings;
class EditRefusalBanner;
class Fact;
class InlineTextField;
class PendingChangesBar;
class ReviewChangesView;
class StructureModel;
class StructureNotice;
class UndoManager;
class WorkspaceModel;

class StructureView : public QWidget {
    Q_OBJECT
public:
    /// `undoManager` is the window's (may be null); `display` gives the grid's style.
    StructureView(std::shared_ptr<StructureModel> model, WorkspaceModel& workspace,
                  UndoManager* undoManager, QWidget* parent = nullptr,
                  DisplaySettings* display = nullptr);
    ~StructureView() override;

    const std::shared_ptr<StructureModel>& model() const { return m_model; }
    /// The one way the tab starts a commit: asks first on a production connection outside
    /// any transaction, else starts the model's commit.
    void attemptCommit();
    /// Hands another undo manager on to the model.
    void setUndoManager(UndoManager* manager);
    /// Puts the keys on the current section's button, where typing changes nothing: the
    /// page's first field would take the next letter as a rename.
    void focusSections();

    // ---- What the view shows now (tests look) ----
    QLabel* schemaPrefix() const { return m_schema; }
    InlineTextField* nameField() const { return m_name; }
    /// None when the dialect keeps no comments.
    InlineTextField* commentField() const { return m_comment; }
    QList<Fact*> facts() const;
    /// The facts row is shown (it hides when it does not fit beside the title).
    bool showsFacts() const;
    /// The section picker's segments, in order, and their labels.
    QList<QAbstractButton*> segments() const;
    QStringList segmentTitles() const;
    /// The content of the chosen section.
    QWidget* content() const { return m_content; }
    ColumnsSection* columnsSection() const { return m_columns; }
    EditRefusalBanner* refusalBanner() const { return m_refusal; }
    StructureNotice* notice() const { return m_notice; }
    PendingChangesBar* pendingBar() const { return m_bar; }
    ReviewChangesView* reviewSheet() const { return m_review; }
    QMessageBox* productionDialog() const { return m_productionDialog; }
    const std::optional<QString>& size() const { return m_size; }
    /// The sheet of the model's add and conversion flags while one is open.
    QWidget* sheet() const { return m_sheet; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void refreshHeader();
    void refreshFacts();
    void refreshPicker();
    void refreshContent();
    void refreshBanners();
    void refreshBar();
    void refreshSheets();
    void fitFacts();
    void fitPicker();
    void startSizeQuery();
    QWidget* makeContent();

    std::shared_ptr<StructureModel> m_model;
    WorkspaceModel& m_workspace;
    QPointer<UndoManager> m_undoManager;
    DisplaySettings& m_display;
    std::optional<QString> m_size;
    bool m_confirmProductionCommit = false;
    int m_seenCommitRequest = 0;
    quint32 m_sizeOID = 0;
    int m_sizeRun = 0;

    QGridLayout* m_stack;
    QWidget* m_header;
    QWidget* m_titleBlock;
    QLabel* m_schema;
    InlineTextField* m_name;
    /// The schema and the name: side by side, or the schema above where the header's width
    /// can't hold both whole.
    QBoxLayout* m_titleLine = nullptr;
    InlineTextField* m_comment = nullptr;
    QWidget* m_factsRow;
    QHBoxLayout* m_factsLayout;
    QString m_factsKey;
    QWidget* m_picker;
    QGridLayout* m_pickerLayout;
    int m_pickerPerLine = 0;
    QButtonGroup* m_segments;
    QString m_pickerKey;
    QVBoxLayout* m_contentSlot;
    QWidget* m_content = nullptr;
    int m_contentSection = -1;
    ColumnsSection* m_columns = nullptr;
    BannerBand* m_banners;
    EditRefusalBanner* m_refusal = nullptr;
    StructureNotice* m_notice = nullptr;
    PendingChangesBar* m_bar = nullptr;
    QPointer<ReviewChangesView> m_review;
    QPointer<QMessageBox> m_productionDialog;
    QPointer<QWidget> m_sheet;
};

} // namespace velto
