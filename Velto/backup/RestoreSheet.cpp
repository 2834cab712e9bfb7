/*
 * Builds the restore dialog once and from then on redraws it from its model. A control writes its
 * change into the model, and the model's changed() leads to refresh(), which sets texts,
 * visibility, enabled states and values from the model again. Because refresh() writes to the same
 * controls that report edits, each control either has its signals blocked there or is connected to
 * a signal that fires for user input alone. While the job runs, the file button and the options
 * are disabled and reject() does nothing, so Stop is the way out.
 */
#include "Velto/backup/RestoreSheet.h"

#include "VeltoUI/style/Palette.h"

#include "Velto/backup/ToolJobStatus.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoUI/controls/FilePanels.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

const QColor kOrange(0xd9, 0x7a, 0x0b);

} // namespace

// Creates the widgets and connections; what depends on the model's state is left to refresh(),
// called last. The connection's name is the exception, read once here. The model is kept as a
// plain pointer and captured by the status's callback, so it has to live as long as the sheet.
RestoreSheet::RestoreSheet(RestoreSheetModel* model, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setWindowModality(Qt::WindowModal);
    // With the width fixed, wrapped texts and hidden rows change the height alone, which refresh()
    // has fitted at its end.
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    m_title = new QLabel(this);
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setWeight(QFont::DemiBold);
    m_title->setFont(big);
    auto* connection = new QLabel(model->connectionName(), this);
    connection->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_title);
    header->addWidget(connection);
    column->addLayout(header);

    auto* fileRow = new QHBoxLayout;
    m_fileIcon = new QLabel(this);
    // Cut in the middle: a backup's name usually differs from its neighbours at the end (the
    // date), so both ends stay.
    m_fileName = new ElidedLabel(Qt::ElideMiddle, this);
    // Return on it opens the panel, as on any button that has the keys.
    m_choose = new QPushButton(this);
    fileRow->addWidget(m_fileIcon);
    fileRow->addWidget(m_fileName, 1);
    fileRow->addWidget(m_choose);
    column->addLayout(fileRow);

    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as it is.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_summary);

    m_fileError = new QLabel(this);
    m_fileError->setWordWrap(true);
    m_fileError->setTextFormat(Qt::PlainText);
    Palette::tint(*m_fileError, Palette::red());
    column->addWidget(m_fileError);

    m_form = new QWidget(this);
    m_formLayout = new QFormLayout(m_form);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_contents = new QComboBox(m_form);
    for (BackupOptions::Contents c : BackupOptions::allContents()) {
        // The enum's value travels as item data: the handler below reads it back and refresh()
        // finds the item by it, so the order of the list doesn't matter.
        m_contents->addItem(BackupOptions::label(c), int(c));
    }
    m_formLayout->addRow(QStringLiteral("Contents"), m_contents);
    m_clean = new QCheckBox(QStringLiteral("Drop what the backup creates first"), m_form);
    m_clean->setToolTip(QStringLiteral("DROP … IF EXISTS before each CREATE: objects of the same "
                                       "name are replaced, with their data"));
    m_formLayout->addRow(QString(), m_clean);
    m_noOwner = new QCheckBox(QStringLiteral("Leave out owners"), m_form);
    m_noOwner->setToolTip(QStringLiteral("What it creates belongs to the role you’re connected as "
                                         "(no ALTER … OWNER): for when the backup’s owners don’t "
                                         "exist here"));
    m_formLayout->addRow(QString(), m_noOwner);
    m_noPrivileges = new QCheckBox(QStringLiteral("Leave out privileges"), m_form);
    m_formLayout->addRow(QString(), m_noPrivileges);
    m_single = new QCheckBox(QStringLiteral("All or nothing (one transaction)"), m_form);
    m_single->setToolTip(QStringLiteral("If anything fails, nothing is restored"));
    m_formLayout->addRow(QString(), m_single);
    column->addWidget(m_form);

    m_lock = new QWidget(this);
    auto* lockRow = new QHBoxLayout(m_lock);
    lockRow->setContentsMargins(0, 0, 0, 0);
    auto* lockIcon = new QLabel(m_lock);
    showSymbol(*lockIcon, QStringLiteral("lock.fill"), readableTint(kOrange), 16);
    auto* lockText = new QLabel(
        QStringLiteral(
            "This connection is read-only. Unlock it in the toolbar to restore into it."),
        m_lock);
    lockText->setWordWrap(true);
    Palette::tint(*lockText, kOrange);
    lockRow->addWidget(lockIcon, 0, Qt::AlignTop);
    lockRow->addWidget(lockText, 1);
    column->addWidget(m_lock);

    m_confirm = new QWidget(this);
    auto* confirm = new QVBoxLayout(m_confirm);
    confirm->setContentsMargins(0, 0, 0, 0);
    confirm->setSpacing(6);
    m_confirmText = new QLabel(m_confirm);
    m_confirmText->setWordWrap(true);
    m_confirmation = new QLineEdit(m_confirm);
    m_confirmation->setPlaceholderText(QStringLiteral("Database name"));
    m_confirmation->setFont(QFont(QStringLiteral("monospace")));
    // The question above the field is its label.
    m_confirmText->setBuddy(m_confirmation);
    confirm->addWidget(m_confirmText);
    confirm->addWidget(m_confirmation);
    column->addWidget(m_confirm);

    // The stopped text is fetched through a callback, so it is the model's text at the time the
    // status asks and not the one at construction.
    m_status = new ToolJobStatus(
        QStringLiteral("Restored"), std::nullopt, [model] { return model->stoppedText(); }, this);
    m_status->setJob(model->job());
    column->addWidget(m_status);

    // The job's status shows its progress and failure: the footer's own stay hidden.
    m_footer = new SheetFooter(QStringLiteral("Restore"), SheetFooter::Kind::normal, this);
    m_stop = new QPushButton(QStringLiteral("Stop"), m_footer);
    m_footer->leading()->addWidget(m_stop);
    column->addWidget(m_footer);

    // Changes one field on a copy of the model's current options and hands the whole set back, so
    // the other fields keep their values. The handlers capture it by value because this local is
    // gone when the constructor returns.
    const auto edit = [this](auto change) {
        RestoreOptions o = m_model->options();
        change(o);
        m_model->setOptions(o);
    };
    // activated fires when the user picks an item, not on setCurrentIndex(), so refresh() can set
    // the index without blocking signals.
    connect(m_contents, &QComboBox::activated, this, [this, edit] {
        const auto c = BackupOptions::Contents(m_contents->currentData().toInt());
        edit([c](RestoreOptions& o) { o.contents = c; });
    });
    // toggled also fires when code calls setChecked(), unlike activated above; refresh() therefore
    // blocks the signals of these four boxes.
    connect(m_clean, &QCheckBox::toggled, this,
            [edit](bool on) { edit([on](RestoreOptions& o) { o.clean = on; }); });
    connect(m_noOwner, &QCheckBox::toggled, this,
            [edit](bool on) { edit([on](RestoreOptions& o) { o.noOwner = on; }); });
    connect(m_noPrivileges, &QCheckBox::toggled, this,
            [edit](bool on) { edit([on](RestoreOptions& o) { o.noPrivileges = on; }); });
    connect(m_single, &QCheckBox::toggled, this,
            [edit](bool on) { edit([on](RestoreOptions& o) { o.singleTransaction = on; }); });
    // textEdited stays silent on setText(), so a text put in by refresh() isn't sent back to the
    // model.
    connect(m_confirmation, &QLineEdit::textEdited, this,
            [this](const QString& t) { m_model->setConfirmation(t); });
    connect(m_choose, &QPushButton::clicked, this, &RestoreSheet::chooseFile);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->stop(); });
    connect(m_footer, &SheetFooter::cancelled, this, &RestoreSheet::reject);
    connect(m_footer, &SheetFooter::actionTriggered, this, [this] {
        // Asked again at the moment of the click: the button's enabled state is as old as the last
        // refresh.
        if (m_model->canRestore()) {
            m_model->restore();
        }
    });
    // The model can replace its job, and the status shows the one it was given, so it is handed
    // the new one. refresh() and reject() ask the model for its job each time and need no such
    // step.
    connect(model, &RestoreSheetModel::jobChanged, this,
            [this] { m_status->setJob(m_model->job()); });
    connect(model, &RestoreSheetModel::changed, this, &RestoreSheet::refresh);
    // The title, the file row and the confirmation text are still empty here, and the optional
    // rows still visible: this first call brings them in line with the model.
    refresh();
}

// The sheet's constructor needs the model, so the model is made first without a parent and adopted
// afterwards; it is then deleted with the sheet.
QDialog* RestoreSheet::make(WorkspaceModel& workspace, QWidget* parent) {
    auto* model = new RestoreSheetModel(workspace.session());
    auto* sheet = new RestoreSheet(model, parent);
    model->setParent(sheet);
    return sheet;
}

// Cancel, Escape and the window's close button all end up here, so this one check holds the sheet
// open during a run. QDialog ignores the close event when the dialog is still visible after
// reject().
void RestoreSheet::reject() {
    if (!m_model->job()->isRunning()) {
        QDialog::reject();
    }
}

// Can run at any time and as often as the model changes: it takes what it shows from the model,
// and m_shownState is all it remembers between calls.
void RestoreSheet::refresh() {
    using Kind = ToolJob::State::Kind;
    const Kind state = m_model->job()->state().kind;
    const bool running = state == Kind::running;
    const auto& file = m_model->file();
    m_title->setText(m_model->title());
    setWindowTitle(m_model->title());
    const QPalette::ColorRole fileRole = file ? QPalette::WindowText : QPalette::PlaceholderText;
    showSymbol(
        *m_fileIcon, QStringLiteral("archivebox"),
        [fileRole](const QPalette& palette) { return palette.color(fileRole); }, 16);
    const QString name = file ? QFileInfo(*file).fileName() : QStringLiteral("No backup chosen");
    m_fileName->setText(name);
    m_fileName->setForegroundRole(file ? QPalette::WindowText : QPalette::PlaceholderText);
    m_choose->setText(file ? QStringLiteral("Choose Another…") : QStringLiteral("Choose Backup…"));
    m_choose->setEnabled(!running);
    m_summary->setVisible(m_model->summary().has_value());
    m_summary->setText(m_model->summary().value_or(QString()));
    m_fileError->setVisible(m_model->fileError().has_value());
    m_fileError->setText(m_model->fileError().value_or(QString()));

    const RestoreOptions& o = m_model->options();
    // A plain file leaves just the one-transaction row; the other rows go. Their values stay in
    // the model's options, since hiding a row changes no option.
    const bool archive = m_model->kind() != BackupFileKind::plain;
    m_form->setVisible(file.has_value());
    // Locked during a run, so the options on show remain those the restore was started with.
    m_form->setEnabled(!running);
    m_formLayout->setRowVisible(m_contents, archive);
    m_formLayout->setRowVisible(m_clean, archive);
    m_formLayout->setRowVisible(m_noOwner, archive);
    m_formLayout->setRowVisible(m_noPrivileges, archive);
    m_contents->setCurrentIndex(m_contents->findData(int(o.contents)));
    {
        // Without the blocker a changed value would fire toggled, and the handler would call
        // setOptions() in the middle of this refresh. Each block ends the silence right after its
        // own box.
        const QSignalBlocker quiet(m_clean);
        m_clean->setChecked(o.clean);
    }
    {
        const QSignalBlocker quiet(m_noOwner);
        m_noOwner->setChecked(o.noOwner);
    }
    {
        const QSignalBlocker quiet(m_noPrivileges);
        m_noPrivileges->setChecked(o.noPrivileges);
    }
    {
        const QSignalBlocker quiet(m_single);
        m_single->setChecked(o.singleTransaction);
    }

    m_lock->setVisible(m_model->isReadOnly());
    m_confirm->setVisible(m_model->asksConfirmation());
    m_confirmText->setText(m_model->confirmationText());
    // Typing comes back here through the model. Setting an equal text again would move the cursor
    // to the end, so a letter inserted in the middle of "orders" would throw the user out of
    // place; the text is replaced just when the model holds another one.
    if (m_confirmation->text() != m_model->confirmation()) {
        m_confirmation->setText(m_model->confirmation());
    }

    m_stop->setVisible(running);
    // Has to be worked out before m_shownState is overwritten. It is true for one refresh: running
    // then finished gives true, and the next call compares finished with finished and gives false.
    const bool ended = m_shownState == Kind::running && !running;
    m_shownState = state;
    m_footer->setActionEnabled(m_model->canRestore());
    ToolJobStatus::arrangeButtons(*m_footer->cancelButton(), *m_footer->actionButton(),
                                  state != Kind::finished, m_model->canRestore(), state, ended);
    const std::optional<QString> unavailable = m_model->unavailableReason();
    // Once the archive's line says it, the status needn't say it again.
    m_status->setUnavailable(m_model->summary() == unavailable ? std::nullopt : unavailable);
    // An empty string takes away the tooltip of an earlier reason.
    m_footer->actionButton()->setToolTip(unavailable.value_or(QString()));
    // After the layout has taken the shown and hidden rows in: the sheet fits its content.
    fitHeightLater(this);
}

void RestoreSheet::chooseFile() {
    // A kept panel: it gives the keys back to this sheet however it closes.
    auto* dialog =
        FilePanels::take(this, QStringLiteral("Choose a pg_dump backup (.dump, .tar or .sql)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { m_model->select(path); });
    // Returns at once; the choice arrives later through fileSelected. Closing the panel without a
    // choice leaves the model's file as it was.
    dialog->open();
}

} // namespace velto
