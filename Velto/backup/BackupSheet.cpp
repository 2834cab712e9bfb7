#include "Velto/backup/BackupSheet.h"

#include "Velto/backup/ToolJobStatus.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoUI/controls/FilePanels.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

namespace velto {

BackupSheet::BackupSheet(BackupSheetModel* model, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    m_title = new QLabel(model->title(), this);
    setWindowTitle(model->title());
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setWeight(QFont::DemiBold);
    m_title->setFont(big);
    auto* connection = new QLabel(model->connectionName(), this);
    connection->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_title);
    header->addWidget(connection);
    column->addLayout(header);

    m_form = new QWidget(this);
    m_formLayout = new QFormLayout(m_form);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_format = new QComboBox(m_form);
    for (BackupOptions::Format f : BackupOptions::allFormats()) {
        m_format->addItem(BackupOptions::label(f), int(f));
    }
    m_formLayout->addRow(QStringLiteral("Format"), m_format);
    m_contents = new QComboBox(m_form);
    for (BackupOptions::Contents c : BackupOptions::allContents()) {
        m_contents->addItem(BackupOptions::label(c), int(c));
    }
    m_formLayout->addRow(QStringLiteral("Contents"), m_contents);
    if (!model->request().tables.isEmpty()) {
        m_tables = new QLabel(model->tablesText(), m_form);
        m_tables->setWordWrap(true);
        m_tables->setForegroundRole(QPalette::PlaceholderText);
        m_formLayout->addRow(QStringLiteral("Tables"), m_tables);
    } else {
        m_onlySchemas = new QCheckBox(QStringLiteral("Only some schemas"), m_form);
        m_formLayout->addRow(QString(), m_onlySchemas);
        m_schemaBox = new QWidget(m_form);
        m_schemaList = new QVBoxLayout(m_schemaBox);
        m_schemaList->setContentsMargins(12, 0, 0, 0);
        m_schemaList->setSpacing(4);
        m_formLayout->addRow(QString(), m_schemaBox);
        connect(m_onlySchemas, &QCheckBox::toggled, this,
                [this](bool on) { m_model->setOnlySchemas(on); });
    }
    m_noOwner = new QCheckBox(QStringLiteral("Leave out owners"), m_form);
    m_noOwner->setToolTip(QStringLiteral("Whoever restores it owns what it creates (no ALTER … "
                                         "OWNER): for moving to another server"));
    m_formLayout->addRow(QString(), m_noOwner);
    m_noPrivileges = new QCheckBox(QStringLiteral("Leave out privileges"), m_form);
    m_noPrivileges->setToolTip(QStringLiteral("No GRANT or REVOKE"));
    m_formLayout->addRow(QString(), m_noPrivileges);
    m_clean = new QCheckBox(QStringLiteral("Drop each object before creating it"), m_form);
    m_clean->setToolTip(
        QStringLiteral("DROP … IF EXISTS first, so the script can replace what’s there"));
    m_formLayout->addRow(QString(), m_clean);
    column->addWidget(m_form);

    m_status = new ToolJobStatus(
        QStringLiteral("Backed up"), std::nullopt,
        [] { return QStringLiteral("Stopped. Nothing was kept."); }, this);
    m_status->setJob(model->job());
    column->addWidget(m_status);

    // Return presses the button that has the keys, else Back Up… (Done once it finished).
    auto* buttons = new QHBoxLayout;
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_cancel = new QPushButton(this);
    m_backUp = new QPushButton(QStringLiteral("Back Up…"), this);
    m_backUp->setDefault(true);
    m_show = new QPushButton(QStringLiteral("Show in Files"), this);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_backUp);
    buttons->addWidget(m_show);
    column->addLayout(buttons);

    connect(m_format, &QComboBox::activated, this,
            [this] { m_model->setFormat(BackupOptions::Format(m_format->currentData().toInt())); });
    connect(m_contents, &QComboBox::activated, this, [this] {
        m_model->setContents(BackupOptions::Contents(m_contents->currentData().toInt()));
    });
    connect(m_noOwner, &QCheckBox::toggled, this, [this](bool on) { m_model->setNoOwner(on); });
    connect(m_noPrivileges, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setNoPrivileges(on); });
    connect(m_clean, &QCheckBox::toggled, this, [this](bool on) { m_model->setClean(on); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->stop(); });
    connect(m_cancel, &QPushButton::clicked, this, &BackupSheet::reject);
    connect(m_backUp, &QPushButton::clicked, this, &BackupSheet::chooseDestination);
    connect(m_show, &QPushButton::clicked, this, [this] {
        if (const auto d = m_model->destination()) {
            // Selected in the file manager where one offers it, else its folder opens.
            const QString folder = QFileInfo(*d).absolutePath();
            FileManager::showItem(
                *d, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        }
    });
    connect(model, &BackupSheetModel::changed, this, &BackupSheet::refresh);
    rebuildSchemas();
    refresh();
}

QDialog* BackupSheet::make(WorkspaceModel& workspace, const BackupRequest& request,
                           QWidget* parent) {
    auto* model = new BackupSheetModel(workspace.session(), workspace.selectedSchema(), request,
                                       UserDefaults::standard());
    auto* sheet = new BackupSheet(model, parent);
    model->setParent(sheet);
    return sheet;
}

void BackupSheet::showEvent(QShowEvent* event) {
    m_model->preselectSchemas();
    QDialog::showEvent(event);
}

void BackupSheet::reject() {
    if (!m_model->job()->isRunning()) { // Escape does nothing while pg_dump runs
        QDialog::reject();
    }
}

void BackupSheet::rebuildSchemas() {
    if (!m_schemaList) {
        return;
    }
    // Made after the form's other rows and the buttons, they come in the Tab order where they
    // are on screen: under "Only some schemas".
    QWidget* before = m_onlySchemas;
    for (const QString& name : m_model->schemaChoices()) {
        auto* box = new QCheckBox(name, m_schemaBox);
        connect(box, &QCheckBox::toggled, this,
                [this, name](bool on) { m_model->setSchemaTicked(name, on); });
        m_schemaList->addWidget(box);
        m_schemaChecks << box;
        QWidget::setTabOrder(before, box);
        before = box;
    }
}

void BackupSheet::refresh() {
    using Kind = ToolJob::State::Kind;
    const Kind state = m_model->job()->state().kind;
    const bool running = state == Kind::running;
    m_format->setCurrentIndex(m_format->findData(int(m_model->format())));
    m_contents->setCurrentIndex(m_contents->findData(int(m_model->contents())));
    {
        const QSignalBlocker quiet(m_noOwner);
        m_noOwner->setChecked(m_model->noOwner());
    }
    {
        const QSignalBlocker quiet(m_noPrivileges);
        m_noPrivileges->setChecked(m_model->noPrivileges());
    }
    {
        const QSignalBlocker quiet(m_clean);
        m_clean->setChecked(m_model->clean());
    }
    m_formLayout->setRowVisible(m_clean, m_model->format() == BackupOptions::Format::plain);
    if (m_onlySchemas) {
        {
            const QSignalBlocker quiet(m_onlySchemas);
            m_onlySchemas->setChecked(m_model->onlySchemas());
        }
        m_formLayout->setRowVisible(m_schemaBox, m_model->onlySchemas());
        for (QCheckBox* box : m_schemaChecks) {
            const QSignalBlocker quiet(box);
            box->setChecked(m_model->schemas().contains(box->text()));
        }
    }
    m_form->setEnabled(!running);
    m_status->setDestination(m_model->sizedFile());
    m_stop->setVisible(running);
    const bool finished = state == Kind::finished;
    const bool ended = m_shownState == Kind::running && !running;
    m_shownState = state;
    ToolJobStatus::arrangeButtons(*m_cancel, *m_backUp, !finished, m_model->canBackUp(), state,
                                  ended);
    const std::optional<QString> unavailable = m_model->unavailableReason();
    m_status->setUnavailable(unavailable);
    m_backUp->setToolTip(unavailable.value_or(QString()));
    m_show->setVisible(finished);
    fitHeightLater(this);
}

void BackupSheet::chooseDestination() {
    // A kept panel, named as the sheet is ("Back Up shop"): one made for the question had no
    // title, no window and no name for readers, and saved Qt's dialog settings as it went.
    auto* dialog = FilePanels::take(this, windowTitle());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(m_model->suggestedFileName());
    const QString ext = BackupOptions::fileExtension(m_model->format());
    dialog->setNameFilter(QStringLiteral("*.") + ext);
    dialog->setDefaultSuffix(ext);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { m_model->startBackup(path); });
    dialog->open();
}

} // namespace velto
