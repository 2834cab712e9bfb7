/*
 * Builds the CSV import dialog once in the constructor, then keeps it in step with its model
 * through refresh(). User actions go to the model, and its changed signal leads back to refresh(),
 * which rewrites labels, choices, messages and buttons from the model's present state. Since
 * refresh() sets the same controls the user does, it must not set off their handlers, or each
 * update would start another. The mapping grid is the costly part: it is rebuilt when its columns
 * or samples differ and otherwise updated in place.
 */
#include "Velto/transfer/ImportCSVSheet.h"
#include "VeltoUI/controls/FilePanels.h"
#include "VeltoUI/style/Palette.h"

#include "Velto/transfer/TransferStatus.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velto {

namespace {

// A delimiter outside the four named ones is shown as the character itself, so "^" reads "^".
QString delimiterLabel(QChar c) {
    switch (c.unicode()) {
    case u',':
        return QStringLiteral("Comma");
    case u';':
        return QStringLiteral("Semicolon");
    case u'\t':
        return QStringLiteral("Tab");
    case u'|':
        return QStringLiteral("Pipe");
    default:
        return QString(c);
    }
}

// Scales the label's own point size, so the text follows the application font: 10 points become
// 8.5.
QLabel* small(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    return label;
}

} // namespace

ImportCSVSheet::ImportCSVSheet(ImportCSVSheetModel* model, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title = new QLabel(model->title(), this);
    setWindowTitle(model->title());
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    column->addWidget(title);

    auto* fileRow = new QHBoxLayout;
    m_file = new QLabel(this);
    m_choose = new QPushButton(this);
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(m_choose);
    column->addLayout(fileRow);
    m_readError = new QLabel(this);
    m_readError->setWordWrap(true);
    Palette::tint(*m_readError, QColor(0xd0, 0x30, 0x30));
    column->addWidget(m_readError);

    // Holds everything that needs a read file, so refresh() can show or hide it all with one call.
    m_previewPart = new QWidget(this);
    auto* previewColumn = new QVBoxLayout(m_previewPart);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(14);
    auto* options = new QHBoxLayout;
    options->setSpacing(16);
    m_header = new QCheckBox(QStringLiteral("First line has column names"), m_previewPart);
    m_delimiter = new QComboBox(m_previewPart);
    options->addWidget(m_header);
    options->addStretch();
    // This local hides the function delimiterLabel for the rest of the constructor.
    auto* delimiterLabel = new QLabel(QStringLiteral("Delimiter"), m_previewPart);
    delimiterLabel->setBuddy(m_delimiter);
    options->addWidget(delimiterLabel);
    options->addWidget(m_delimiter);
    previewColumn->addLayout(options);
    m_mapping = new QScrollArea(m_previewPart);
    // Its drop-downs are the Tab stops, and it scrolls to the one with the keys.
    m_mapping->setFocusPolicy(Qt::NoFocus);
    m_mapping->setAccessibleName(QStringLiteral("Column mapping"));
    m_mapping->setWidgetResizable(true);
    m_mapping->setMaximumHeight(260);
    previewColumn->addWidget(m_mapping);
    m_messageBox = new QWidget(m_previewPart);
    m_messages = new QVBoxLayout(m_messageBox);
    m_messages->setContentsMargins(0, 0, 0, 0);
    previewColumn->addWidget(m_messageBox);
    m_note = small(QString(), m_previewPart);
    m_note->setWordWrap(true);
    m_note->setForegroundRole(QPalette::PlaceholderText);
    previewColumn->addWidget(m_note);
    column->addWidget(m_previewPart);

    m_status = new TransferStatus(QStringLiteral("Imported"), {}, this);
    column->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_cancel = new QPushButton(this);
    m_import = new QPushButton(QStringLiteral("Import"), this);
    m_import->setDefault(true);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_import);
    column->addLayout(buttons);

    connect(m_choose, &QPushButton::clicked, this, &ImportCSVSheet::chooseFile);
    // toggled also fires when code changes the box, which is why refresh() blocks its signals
    // first.
    connect(m_header, &QCheckBox::toggled, this, [this](bool on) { m_model->setHasHeader(on); });
    // activated fires for a user's choice only, so refresh() can clear and refill this list
    // without the file being read again.
    connect(m_delimiter, &QComboBox::activated, this, [this] {
        const QString d = m_delimiter->currentData().toString();
        m_model->loadPreview(d.isEmpty() ? std::nullopt : std::optional<QChar>(d.front()));
    });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->stop(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_import, &QPushButton::clicked, this, [this] { m_model->importFile(); });
    // Connected and called last, because refresh() touches nearly every widget made above.
    connect(model, &ImportCSVSheetModel::changed, this, &ImportCSVSheet::refresh);
    refresh();
}

void ImportCSVSheet::chooseFile() {
    auto* dialog = FilePanels::take(this, QStringLiteral("Choose a CSV File"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Comma-separated text (*.csv)"),
                            QStringLiteral("Tab-separated text (*.tsv *.tab)"),
                            QStringLiteral("Plain text (*.txt)"), QStringLiteral("All files (*)")});
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { m_model->chooseFile(path); });
    // open() returns at once; the path arrives later through fileSelected, and cancelling sends
    // none, so the model keeps its present file.
    dialog->open();
}

void ImportCSVSheet::rebuildMapping() {
    // These rows point at controls in the old grid, which is about to go, so they are dropped
    // first.
    m_rows.clear();
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(8);
    // One heading for each of the grid columns 0 to 3; the empty one stands over the arrows.
    const QStringList headings = {QStringLiteral("In the file"), QStringLiteral("For example"),
                                  QString(), QStringLiteral("Goes into")};
    for (int i = 0; i < headings.size(); ++i) {
        QLabel* h = small(headings[i], grid);
        QFont f = h->font();
        f.setWeight(QFont::DemiBold);
        h->setFont(f);
        h->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(h, 0, i);
    }
    const QStringList files = m_model->fileColumns();
    const QList<CatalogColumn> targets = m_model->targetColumns();
    for (int n = 0; n < files.size(); ++n) {
        auto* name = new QLabel(files[n], grid);
        name->setToolTip(files[n]);
        name->setMaximumWidth(150);
        QString sample = m_model->sampleValue(n);
        // Visible marks keep a value with line breaks or tabs on one line: "a", a newline and "b"
        // show as "a↵b".
        sample.replace(u'\n', QStringLiteral("↵")).replace(u'\t', QStringLiteral("⇥"));
        auto* example = small(sample, grid);
        example->setFont(Typography::monospaced(*example));
        // In the text colour: the faint one, drawn this small, read at under 3:1 in the dark
        // appearance. The smaller fixed-width face sets it apart from the file's names.
        example->setMaximumWidth(170);
        auto* arrow = new QLabel(QStringLiteral("→"), grid);
        auto* picker = new QComboBox(grid);
        picker->setAccessibleName(QStringLiteral("Column for ") + files[n]);
        picker->setFixedWidth(170);
        // This entry carries no data, and that is how the handler below recognises it. The
        // separator takes index 1, so the table's columns start at index 2.
        picker->addItem(QStringLiteral("Leave out"));
        picker->insertSeparator(1);
        for (const CatalogColumn& c : targets) {
            picker->addItem(c.name, c.name);
        }
        // n is captured by value, so each picker keeps reporting its own file column after the
        // loop has moved on. Empty data becomes nullopt, meaning the column goes nowhere.
        connect(picker, &QComboBox::activated, this, [this, n, picker] {
            const QString v = picker->currentData().toString();
            m_model->setTarget(n, v.isEmpty() ? std::nullopt : std::optional<QString>(v));
        });
        // Row 0 holds the headings, so file column n sits on row n + 1.
        layout->addWidget(name, n + 1, 0);
        layout->addWidget(example, n + 1, 1);
        layout->addWidget(arrow, n + 1, 2);
        layout->addWidget(picker, n + 1, 3);
        // Appended in file order, so m_rows[n] belongs to file column n; showTargets() depends on
        // that.
        m_rows.append({arrow, picker});
    }
    // Column 4 is empty and takes up the spare width, which keeps the four real columns together
    // on the left.
    layout->setColumnStretch(4, 1);
    // The old grid may hold the control whose signal led here: it goes once that is done.
    if (QWidget* old = m_mapping->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The scroll area becomes the owner of the grid, which was made without a parent. Had the old
    // grid still been in place, this call would have deleted it on the spot.
    m_mapping->setWidget(grid);
    // A grid made now joins the Tab order at its end, after Cancel and Import: its drop-downs
    // come where they are on screen, after the delimiter.
    QWidget* before = m_delimiter;
    // Each picker is linked after the one before it: delimiter, first picker, second picker and so
    // on.
    for (const MappingRow& row : std::as_const(m_rows)) {
        QWidget::setTabOrder(before, row.picker);
        before = row.picker;
    }
    // New pickers all stand at "Leave out" until this puts the model's targets into them.
    showTargets();
    // Grows with the content up to the maximum height set in the constructor. A grid of 120 gets
    // 124 pixels; one of 400 gets 260 and scrolls.
    m_mapping->setMinimumHeight(std::min(260, grid->sizeHint().height() + 4));
}

// Updates arrows and pickers without replacing them, so an open mapping keeps its scroll position
// and keyboard focus.
void ImportCSVSheet::showTargets() {
    const QList<std::optional<QString>>& targets = m_model->targets();
    for (int n = 0; n < m_rows.size(); ++n) {
        // The target list may be shorter than the rows; a row beyond its end counts as left out.
        const std::optional<QString> target = n < targets.size() ? targets[n] : std::nullopt;
        const MappingRow& row = m_rows[n];
        row.arrow->setForegroundRole(target ? QPalette::WindowText : QPalette::PlaceholderText);
        const QSignalBlocker quiet(row.picker);
        // findData gives -1 for a name the picker doesn't list, and max turns that into 0, "Leave
        // out". With table columns a and b, target b is index 3, after "Leave out", the separator
        // and a.
        row.picker->setCurrentIndex(target ? std::max(0, row.picker->findData(*target)) : 0);
    }
}

void ImportCSVSheet::refresh() {
    using Kind = TransferJob::State::Kind;
    const Kind state = m_model->job()->state().kind;
    const bool running = state == Kind::running;
    // Passed on at every refresh, so the status shows the job the model holds now.
    m_status->setJob(m_model->job());
    const auto file = m_model->file();
    m_file->setText(file ? QFileInfo(*file).fileName() : QStringLiteral("No file chosen"));
    m_file->setForegroundRole(file ? QPalette::WindowText : QPalette::PlaceholderText);
    m_choose->setText(file ? QStringLiteral("Choose Another…") : QStringLiteral("Choose CSV…"));
    m_choose->setEnabled(!running);
    m_readError->setText(m_model->readError() ? QStringLiteral("⚠ ") + *m_model->readError()
                                              : QString());
    m_readError->setVisible(m_model->readError().has_value());
    const auto& preview = m_model->preview();
    m_previewPart->setVisible(preview.has_value());
    // Without a preview the controls inside are hidden and keep their old contents, so nothing
    // here reads an empty optional.
    if (preview) {
        {
            // Without the blocker, setChecked would emit toggled and call setHasHeader() from
            // within the refresh.
            const QSignalBlocker quiet(m_header);
            m_header->setChecked(m_model->hasHeader());
        }
        m_delimiter->clear();
        QList<QChar> choices = {u',', u';', u'\t', u'|'};
        // The delimiter in use must be in the list, or findData below would find nothing and leave
        // the box blank. With "^" it becomes a fifth entry at index 4.
        if (!choices.contains(preview->delimiter)) {
            choices << preview->delimiter;
        }
        for (QChar c : choices) {
            m_delimiter->addItem(delimiterLabel(c), QString(c));
        }
        m_delimiter->setCurrentIndex(m_delimiter->findData(QString(preview->delimiter)));
        // A changed choice updates its row in place; only other file or table columns make a
        // new grid (the table's arrive late when the sheet read them itself).
        QStringList targetNames;
        for (const CatalogColumn& c : m_model->targetColumns()) {
            targetNames << c.name;
        }
        // Another file with the same header has other values: its examples are shown too.
        QStringList samples;
        for (int n = 0; n < m_model->fileColumns().size(); ++n) {
            samples << m_model->sampleValue(n);
        }
        // The missing widget covers the first pass, when empty lists could equal the empty
        // remembered ones and no grid would be made.
        if (m_shownColumns != m_model->fileColumns() || m_shownTargets != targetNames ||
            m_shownSamples != samples || !m_mapping->widget()) {
            m_shownColumns = m_model->fileColumns();
            m_shownTargets = targetNames;
            m_shownSamples = samples;
            rebuildMapping();
        } else {
            showTargets();
        }
        // Header, delimiter and mapping are locked during a run, like the file button above, so
        // the import's settings can't be changed from here midway.
        m_header->setEnabled(!running);
        m_delimiter->setEnabled(!running);
        m_mapping->setEnabled(!running);
        // takeAt returns null once the layout is empty, which ends the loop. A layout item doesn't
        // own its widget, so both are deleted; otherwise old messages would stay on screen under
        // the new ones.
        while (QLayoutItem* item = m_messages->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& [kind, text] : m_model->messages()) {
            using MK = ImportCSVSheetModel::MessageKind;
            // Symbols from the kit: the fonts here have no glyph for some of them ("ⓘ").
            // The tints themselves: the row makes them readable in the appearance in force.
            const QColor colour = kind == MK::error     ? QColor(0xd0, 0x30, 0x30)
                                  : kind == MK::warning ? QColor(0xc0, 0x70, 0x00)
                                                        : Palette::secondary(*m_messageBox);
            const QString symbol = kind == MK::info ? QStringLiteral("info.circle")
                                   : kind == MK::error
                                       ? QStringLiteral("xmark.octagon.fill")
                                       : QStringLiteral("exclamationmark.triangle.fill");
            m_messages->addWidget(tintedSymbolRow(symbol, colour, text, m_messageBox));
        }
        m_note->setText(m_model->transactionNote());
    }
    // Outside the preview block, so the buttons are brought up to date even before a file is
    // chosen.
    m_stop->setVisible(running);
    TransferStatus::arrangeButtons(*m_cancel, *m_import, true, m_model->canImport(), state);
}

} // namespace velto
