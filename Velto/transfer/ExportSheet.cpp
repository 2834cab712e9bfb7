/*
 * Builds the export dialog and keeps it in step with an ExportSheetModel, which holds the options
 * and the job. Controls write the user's choices to the model, its changed signal runs refresh(),
 * and refresh() sets every control from the model again. Because of that loop, each control either
 * listens to a signal that only user input emits, is blocked while it is set, or writes back the
 * value it was just given. present() creates the model and sheet together, and askForFile() starts
 * the export once a path is chosen.
 */
#include "Velto/transfer/ExportSheet.h"

#include "Velto/transfer/TransferStatus.h"
#include "VeltoUI/controls/FilePanels.h"
#include "VeltoUI/style/Typography.h"
#include "platform/FileManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace velto {

namespace {

// Selects the entry whose data is `value`; none when the stored value is not offered.
void selectData(QComboBox* box, const QVariant& value) {
    // A missing value gives index -1, which leaves the box without a selection. Setting the index
    // from code does not emit activated, the signal the sheet listens to, so nothing is written
    // back to the model.
    box->setCurrentIndex(box->findData(value));
}

// Scales the inherited font instead of fixing a size, so a 10 point font gives 8.5 points. The
// colour comes from a palette role and follows the theme.
QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Creates the rows of all formats once; refresh() later shows those that apply. The sheet does not
// take ownership of `model` here, present() arranges that. Signals are connected after the boxes
// are filled, so filling them reaches no handler.
ExportSheet::ExportSheet(ExportSheetModel* model, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    m_title = new QLabel(QStringLiteral("Export ") + model->source().baseName, this);
    setWindowTitle(m_title->text());
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setWeight(QFont::DemiBold);
    m_title->setFont(big);
    column->addWidget(m_title);

    m_form = new QWidget(this);
    m_formLayout = new QFormLayout(m_form);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_format = new QComboBox(m_form);
    for (ExportFormat f : model->formats()) {
        // The enum value travels as the item's data, so the model may offer any formats in any
        // order without the index having a meaning.
        m_format->addItem(ExportFormats::title(f), int(f));
    }
    m_formLayout->addRow(QStringLiteral("Format"), m_format);

    auto* columnsRow = new QWidget(m_form);
    auto* columnsLine = new QHBoxLayout(columnsRow);
    columnsLine->setContentsMargins(0, 0, 0, 0);
    m_columns = new QLabel(columnsRow);
    m_columns->setForegroundRole(QPalette::PlaceholderText);
    m_choose = new QPushButton(QStringLiteral("Choose…"), columnsRow);
    columnsLine->addWidget(m_columns);
    columnsLine->addWidget(m_choose);
    columnsLine->addStretch();
    m_formLayout->addRow(QStringLiteral("Columns"), columnsRow);

    m_rows = new QWidget(m_form);
    auto* rowsColumn = new QVBoxLayout(m_rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    // Both buttons share the parent m_rows, which is what makes them exclude each other.
    m_allRows = new QRadioButton(model->allRowsLabel(), m_rows);
    m_pageRows = new QRadioButton(model->pageRowsLabel(), m_rows);
    rowsColumn->addWidget(m_allRows);
    rowsColumn->addWidget(m_pageRows);
    if (model->source().kind == ExportSheetModel::Source::Kind::table) {
        m_formLayout->addRow(QStringLiteral("Rows"), m_rows);
    } else {
        // The widget is still a child of the form although no layout holds it; unless hidden it
        // would be drawn over the form's corner.
        m_rows->hide();
    }

    m_delimiter = new QComboBox(m_form);
    m_delimiter->addItem(QStringLiteral("Comma"), QStringLiteral(","));
    m_delimiter->addItem(QStringLiteral("Semicolon"), QStringLiteral(";"));
    m_delimiter->addItem(QStringLiteral("Pipe"), QStringLiteral("|"));
    m_formLayout->addRow(QStringLiteral("Delimiter"), m_delimiter);
    m_header = new QCheckBox(m_form);
    m_formLayout->addRow(QString(), m_header);
    m_nullText = new QComboBox(m_form);
    m_nullText->addItem(QStringLiteral("Nothing (empty strings are quoted)"), QString());
    m_nullText->addItem(QStringLiteral("NULL"), QStringLiteral("NULL"));
    m_nullText->addItem(QStringLiteral("\\N"), QStringLiteral("\\N"));
    m_formLayout->addRow(QStringLiteral("NULL as"), m_nullText);
    m_table = new QLineEdit(m_form);
    m_table->setPlaceholderText(QStringLiteral("schema.table"));
    m_table->setFont(Typography::monospaced(*m_table));
    m_formLayout->addRow(QStringLiteral("Table"), m_table);
    m_perInsert = new QComboBox(m_form);
    m_perInsert->addItem(QStringLiteral("1"), qlonglong(1));
    m_perInsert->addItem(QStringLiteral("100"), qlonglong(100));
    // The label has a thousands separator for reading; the number in the item's data is what
    // reaches the model.
    m_perInsert->addItem(QStringLiteral("1,000"), qlonglong(1000));
    m_formLayout->addRow(QStringLiteral("Rows per INSERT"), m_perInsert);
    m_transaction = new QCheckBox(QStringLiteral("Inside a transaction (BEGIN … COMMIT)"), m_form);
    m_formLayout->addRow(QString(), m_transaction);
    m_caption = caption(m_form);
    m_formLayout->addRow(m_caption);
    column->addWidget(m_form);

    m_notes = caption(this);
    column->addWidget(m_notes);
    // The destination is passed as a callback, so the status reads it when needed and not while
    // the sheet is being built.
    m_status = new TransferStatus(
        QStringLiteral("Exported"), [model] { return model->destination(); }, this);
    m_status->setJob(model->job());
    column->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_cancel = new QPushButton(this);
    m_export = new QPushButton(QStringLiteral("Export…"), this);
    m_export->setDefault(true);
    m_show = new QPushButton(QStringLiteral("Show in Files"), this);
    // Push buttons in a dialog are auto-default, so this one would otherwise become the Enter
    // key's target whenever it had the focus.
    m_show->setAutoDefault(false);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_export);
    buttons->addWidget(m_show);
    column->addLayout(buttons);

    connect(m_format, &QComboBox::activated, this,
            [this] { m_model->setFormat(ExportFormat(m_format->currentData().toInt())); });
    connect(m_choose, &QPushButton::clicked, this, &ExportSheet::chooseColumns);
    // Switching the pair makes both buttons emit toggled, one with false and one with true. Only
    // the one being turned on writes, so one switch sets the model once.
    connect(m_allRows, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            m_model->setWholeTable(true);
        }
    });
    connect(m_pageRows, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            m_model->setWholeTable(false);
        }
    });
    connect(m_delimiter, &QComboBox::activated, this,
            [this] { m_model->setDelimiter(m_delimiter->currentData().toString()); });
    connect(m_header, &QCheckBox::toggled, this, [this](bool on) { m_model->setHeader(on); });
    connect(m_nullText, &QComboBox::activated, this,
            [this] { m_model->setNullText(m_nullText->currentData().toString()); });
    // textEdited is emitted for typing but not for setText(), so refresh() can fill the field
    // without calling the model.
    connect(m_table, &QLineEdit::textEdited, this,
            [this](const QString& t) { m_model->setInsertTable(t); });
    connect(m_perInsert, &QComboBox::activated, this,
            [this] { m_model->setRowsPerInsert(m_perInsert->currentData().toLongLong()); });
    connect(m_transaction, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setTransaction(on); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->stopExport(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_export, &QPushButton::clicked, this, &ExportSheet::askForFile);
    connect(m_show, &QPushButton::clicked, this, [this] {
        // Empty as long as there is no destination; the click then does nothing.
        if (const auto d = m_model->destination()) {
            // Selected in the file manager where one offers it, else its folder opens.
            const QString folder = QFileInfo(*d).absolutePath();
            // The fallback holds its own copy of the folder, so it does not depend on this handler
            // still running or on the model's later state.
            FileManager::showItem(
                *d, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        }
    });
    connect(model, &ExportSheetModel::changed, this, &ExportSheet::refresh);
    // No change has been signalled yet, so the first state is filled in by hand.
    refresh();
}

// A choice of columns lasts for one showing: it is reset before the sheet appears, so the summary
// is already right when it is drawn.
void ExportSheet::showEvent(QShowEvent* event) {
    m_model->resetColumns();
    QDialog::showEvent(event);
}

// The model has to exist before the sheet and is handed to it afterwards, so closing the sheet
// deletes both. open() returns at once, which means the caller gets a sheet still on screen and a
// pointer that is valid only until it closes.
ExportSheet* ExportSheet::present(ExportSheetModel::Source source, UserDefaults& defaults,
                                  QWidget* parent) {
    auto* model = new ExportSheetModel(std::move(source), defaults);
    auto* sheet = new ExportSheet(model, parent);
    model->setParent(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// Reads everything from the model and keeps no state of its own, so it can run at any time and any
// number of times.
void ExportSheet::refresh() {
    using Kind = TransferJob::State::Kind;
    const ExportFormat f = m_model->format();
    const Kind state = m_model->job()->state().kind;
    const bool running = state == Kind::running;
    selectData(m_format, int(f));
    m_columns->setText(m_model->columnSummary());
    // The checked button of an exclusive pair cannot be unchecked directly, so the call with true
    // is the one that moves the mark. It emits toggled and writes back the value just read, and a
    // nested refresh finds the buttons already set and ends there.
    m_allRows->setChecked(m_model->wholeTable());
    m_pageRows->setChecked(!m_model->wholeTable());
    // CSV shows delimiter, header and NULL text; TSV shows header and NULL text, its separator not
    // being a choice; XLSX shows the header alone. The JSON formats show none of these rows.
    const bool delimited = f == ExportFormat::csv || f == ExportFormat::tsv;
    m_formLayout->setRowVisible(m_delimiter, f == ExportFormat::csv);
    m_formLayout->setRowVisible(m_header, delimited || f == ExportFormat::xlsx);
    m_header->setText(f == ExportFormat::xlsx ? QStringLiteral("Column names in the first row")
                                              : QStringLiteral("Column names in the first line"));
    {
        // toggled is also emitted when code sets the box, so without the blocker displaying the
        // value would call setHeader() in the middle of a refresh.
        const QSignalBlocker quiet(m_header);
        m_header->setChecked(m_model->header());
    }
    m_formLayout->setRowVisible(m_nullText, delimited);
    selectData(m_delimiter, m_model->delimiter());
    selectData(m_nullText, m_model->nullText());
    const bool sql = f == ExportFormat::sql;
    m_formLayout->setRowVisible(m_table, sql);
    m_formLayout->setRowVisible(m_perInsert, sql);
    m_formLayout->setRowVisible(m_transaction, sql);
    // setText() moves the cursor to the end. While the user types, the model already holds the
    // same text, so the field is left alone and the cursor stays where it is.
    if (m_table->text() != m_model->insertTable()) {
        m_table->setText(m_model->insertTable());
    }
    // A stored number that is not offered, such as 500, leaves the box blank while the model keeps
    // it.
    selectData(m_perInsert, qlonglong(m_model->rowsPerInsert()));
    {
        const QSignalBlocker quiet(m_transaction);
        m_transaction->setChecked(m_model->transaction());
    }
    // At most one caption applies. SQL has one only when the source has generated columns; for CSV
    // and TSV the text stays empty and the row is hidden below.
    QString text;
    if (f == ExportFormat::json) {
        text = QStringLiteral("One array of objects, keyed by column name.");
    } else if (f == ExportFormat::jsonLines) {
        text = QStringLiteral("One object per line, keyed by column name.");
    } else if (sql && !m_model->generatedColumnNames().isEmpty()) {
        text = QStringLiteral("Generated columns are left out: the database computes them.");
    } else if (f == ExportFormat::xlsx) {
        text = QStringLiteral("Numbers and true/false arrive as numbers and TRUE/FALSE, not text. "
                              "Excel holds up to 1,048,576 rows.");
    }
    m_caption->setText(text);
    m_formLayout->setRowVisible(m_caption, !text.isEmpty());
    // The options cannot change under a running export. Stop lies outside the form and stays
    // usable.
    m_form->setEnabled(!running);
    const QStringList notes = m_model->notes();
    m_notes->setText(notes.join(u'\n'));
    m_notes->setVisible(!notes.isEmpty());

    m_stop->setVisible(running);
    const bool finished = state == Kind::finished;
    m_show->setVisible(finished);
    TransferStatus::arrangeButtons(*m_cancel, *m_export, !finished, m_model->canExport(), state);
}

// Opens a menu that holds a panel of check boxes in place of ordinary entries. Each tick goes to
// the model at once, so there is nothing to confirm and closing the menu keeps the choice.
void ExportSheet::chooseColumns() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* panel = new QWidget(menu);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* links = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("All"), panel);
    auto* none = new QPushButton(QStringLiteral("None"), panel);
    all->setFlat(true);
    none->setFlat(true);
    links->addWidget(all);
    links->addWidget(none);
    links->addStretch();
    column->addLayout(links);
    auto* scroll = new QScrollArea(panel);
    scroll->setMaximumHeight(320);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* boxes = new QVBoxLayout(list);
    boxes->setSpacing(4);
    QList<QCheckBox*> checks;
    const QStringList names = m_model->source().columns;
    // Columns are identified by position, not by name, so two columns with the same name can be
    // chosen separately.
    for (int i = 0; i < names.size(); ++i) {
        auto* box = new QCheckBox(names[i], list);
        box->setFont(Typography::monospaced(*box));
        box->setChecked(m_model->chosen().contains(i));
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) { m_model->setChosen(i, on); });
        boxes->addWidget(box);
        checks << box;
    }
    scroll->setWidget(list);
    column->addWidget(scroll);
    panel->setFixedWidth(260);
    // Copies the list of boxes, because the buttons are clicked after this method has returned.
    // The blockers keep the boxes from reporting back: with three columns, All calls chooseAll()
    // once and then ticks three boxes without three calls to setChosen().
    const auto sync = [this, checks] {
        for (int i = 0; i < checks.size(); ++i) {
            const QSignalBlocker quiet(checks[i]);
            checks[i]->setChecked(m_model->chosen().contains(i));
        }
    };
    connect(all, &QPushButton::clicked, this, [this, sync] {
        m_model->chooseAll();
        sync();
    });
    connect(none, &QPushButton::clicked, this, [this, sync] {
        m_model->chooseNone();
        sync();
    });
    auto* action = new QWidgetAction(menu);
    // The action takes ownership of the panel, which is deleted with the menu. Clicks land on the
    // panel's own widgets and do not trigger the action, so the menu stays open for several ticks.
    action->setDefaultWidget(panel);
    menu->addAction(action);
    // Opens at the button's top right corner and returns immediately, which is why the menu lives
    // on the heap and deletes itself on closing.
    menu->popup(m_choose->mapToGlobal(QPoint(m_choose->width(), 0)));
}

void ExportSheet::askForFile() {
    // The folder is the panel's own (the last one used); the name only selects a file.
    // Named as the sheet is ("Export orders").
    auto* dialog = FilePanels::take(this, windowTitle());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(m_model->suggestedFileName());
    // The format is read when the panel opens and gives both filter and suffix: for an extension
    // of "csv" the filter is "*.csv", and a typed "orders" becomes "orders.csv".
    const QString ext = ExportFormats::fileExtension(m_model->format());
    dialog->setNameFilter(QStringLiteral("*.") + ext);
    dialog->setDefaultSuffix(ext);
    // Emitted only when the user accepts a file, so cancelling the panel starts nothing and leaves
    // the sheet as it was.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { m_model->beginExport(path); });
    dialog->open();
}

} // namespace velto
