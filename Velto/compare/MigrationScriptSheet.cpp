/*
 * Shows the migration for the differences included when the dialog is built, and offers ways to
 * take it elsewhere. The constructor does all the work: it reads names, statement count and script
 * from the model once, so later changes to the model don't alter what is shown. Saving and opening
 * go back to the model, while Copy takes the text on display. However the dialog ends, the model's
 * showScript flag is cleared.
 */
#include "Velto/compare/MigrationScriptSheet.h"

#include "Velto/compare/CompareStyle.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoCore/schemadiff/SchemaDiff.h"
#include "VeltoUI/editor/ReadOnlyTextView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

QString MigrationScriptSheet::summary(const QString& changed, const QString& matched, qsizetype n) {
    // One statement gives "1 statement", while 0 and 2 give "0 statements" and "2 statements".
    return QStringLiteral("Makes ") + changed + QStringLiteral(" match ") + matched +
           QStringLiteral(": ") + QString::number(n) + QStringLiteral(" statement") +
           (n == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(", the main part in one transaction.");
}

MigrationScriptSheet::MigrationScriptSheet(std::shared_ptr<SchemaCompareModel> model,
                                           QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowTitle(QStringLiteral("Migration"));
    setFixedSize(760, 600);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Migration"), this);
    title->setFont(Typography::title3(*this));
    heading->addWidget(title);
    const QString changed = m_model->changedName();
    m_summary =
        new QLabel(summary(changed, m_model->matchedName(),
                           SchemaDiff::migrationStatements(m_model->includedDifferences()).size()),
                   this);
    // Names come from profiles and files, so a name holding markup must show as typed.
    m_summary->setTextFormat(Qt::PlainText);
    Palette::tint(*m_summary, Palette::secondary(*this));
    heading->addWidget(m_summary);
    col->addLayout(heading);

    const QString script = m_model->migrationScript();
    m_script = new ReadOnlyTextView(script, this);
    m_script->setAccessibleName(QStringLiteral("Migration script"));
    m_script->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128,128,128,0.35); "
                       "border-radius: 10px; }"));
    col->addWidget(m_script, 1);

    auto* buttons = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    // Dialog buttons are auto-default unless told otherwise; turning it off here and on the next
    // two leaves Enter to the Open button alone.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_script->text()); });
    buttons->addWidget(copy);
    auto* save = new QPushButton(QStringLiteral("Save As…"), this);
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] { m_model->saveMigration(); });
    buttons->addWidget(save);
    buttons->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(done);
    // Without a profile for the changed side there is no button, and m_open stays null.
    if (m_model->changedProfileID()) {
        m_open = new QPushButton(QStringLiteral("Open in ") + changed, this);
        m_open->setDefault(true);
        connect(m_open, &QPushButton::clicked, this, [this] {
            // The local copy keeps the model alive even if closing the dialog leads to its
            // deletion; after accept, nothing here may touch this.
            auto model = m_model;
            accept();
            model->openMigration();
        });
        buttons->addWidget(m_open);
    }
    col->addLayout(buttons);
    // finished follows both accept and reject, so Done, Escape and Open in all reset the flag.
    connect(this, &QDialog::finished, this, [this] { m_model->setShowScript(false); });
}

} // namespace velto
