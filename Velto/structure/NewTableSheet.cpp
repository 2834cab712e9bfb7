/*
 * Runs the dialog that designs a new table or collection and creates it. The constructor fills the
 * schema list, makes a StructureModel for the chosen schema and, if that worked, builds the body
 * around it. The fields write to the model, and the model's and session's signals bring refresh(),
 * which writes the state back into the fields, preview, footer, banner and constraint sheet.
 * create() starts the model's commit; on success the model calls onCreated, which closes the sheet
 * and opens the new table in structure mode.
 */
#include "Velto/structure/NewTableSheet.h"

#include "Velto/editing/UndoHistoryHolder.h"
#include "Velto/structure/AddConstraintSheet.h"
#include "Velto/structure/NewTableColumns.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructurePreview.h"
#include "Velto/workspace/TableTabModel.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"

#include "ClientCore/TextTrimming.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"

#include <QApplication>
#include <QComboBox>
#include <QCoroTask>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velto {

namespace {

// Tells which dialects get the note about documents in place of the columns block, and "Create
// Collection" as the action's title.
bool isDocuments(SQLDialect dialect) {
    return dialect == SQLDialect::mongodb || dialect == SQLDialect::redis;
}

} // namespace

// Nothing is shown here: the caller opens the dialog, which belongs to `parent` when one is given.
QDialog* NewTableSheet::make(WorkspaceModel& workspace, QWidget* parent) {
    return new NewTableSheet(workspace, parent);
}

// Builds the statements from a copy of the draft, so the name put in below never reaches the
// model.
QString NewTableSheet::previewSQL(const StructureModel& model) {
    TableDesign design = model.draft();
    const bool blank = trimmingBlanks(design.name).isEmpty();
    if (blank) {
        // The statements need some name to be built around. This one is swapped for an ellipsis at
        // the end, so a draft without a name previews as "public.…" in a schema called public.
        design.name = QStringLiteral("new_table");
    } else {
        // The name the create runs under, which trims it: a preview of the name as typed would
        // show a statement that never runs.
        design.name = design.name.trimmed();
    }
    QStringList texts;
    for (const StructureSQL::Statement& statement : StructureSQL::createStatements(design)) {
        // Each statement gets its own semicolon, and the join puts a blank line between two of
        // them.
        texts.append(statement.sql + QLatin1Char(';'));
    }
    QString sql = texts.join(QStringLiteral("\n\n"));
    if (blank) {
        // The leading dot ties the swap to a name that follows a schema. It is done just for a
        // blank name, so a table the user really calls new_table is previewed under that name.
        sql.replace(QStringLiteral(".new_table"), QString::fromUtf8(".…"));
    }
    return sql;
}

// The order matters: the schema list is filled and its selection set before makeModel(), which
// reads the selection, and the signal is connected after that, so these first changes don't reach
// schemaPicked().
NewTableSheet::NewTableSheet(WorkspaceModel& workspace, QWidget* parent)
    : QDialog(parent), m_workspace(&workspace) {
    const bool mongo = workspace.session()->profile().engine() == DatabaseEngine::mongodb;
    setWindowTitle(mongo ? QStringLiteral("New Collection") : QStringLiteral("New Table"));
    setWindowModality(Qt::WindowModal);
    resize(760, 700);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 18, 18, 18);
    auto* title =
        new QLabel(mongo ? QStringLiteral("New Collection") : QStringLiteral("New Table"), header);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    row->addWidget(title);
    row->addStretch(1);
    auto* schemaLabel = new QLabel(QStringLiteral("Schema"), header);
    row->addWidget(schemaLabel);
    m_schema = new QComboBox(header);
    schemaLabel->setBuddy(m_schema);
    m_schema->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Without a catalog the list stays empty, makeModel() gives up as well, and the sheet offers
    // nothing but Cancel.
    if (const std::shared_ptr<const Catalog> catalog = workspace.session()->catalog()) {
        for (const CatalogSchema& schema : catalog->schemas) {
            // The two system schemas are no place for a user's table, so they are not offered.
            if (schema.name != u"pg_catalog" && schema.name != u"information_schema") {
                // The name is stored as item data too, because findData() and currentData() look
                // there and not at the visible text.
                m_schema->addItem(schema.name, schema.name);
            }
        }
    }
    row->addWidget(m_schema);
    m_layout->addWidget(header);

    // The slot is in the layout from the start, so a refusal later appears between header and body
    // without moving other widgets about in the layout.
    m_bannerSlot = new QWidget(this);
    auto* banner = new QVBoxLayout(m_bannerSlot);
    banner->setContentsMargins(0, 0, 0, 6);
    m_bannerSlot->hide();
    m_layout->addWidget(m_bannerSlot);

    // The sheet starts in the window's schema.
    const int selected = m_schema->findData(workspace.selectedSchema());
    // findData() gives -1 for a schema not in the list. A combo box selects its first item as soon
    // as one is added, so the selection has to be cleared by hand, or the table would quietly go
    // to that first schema.
    if (selected >= 0) {
        m_schema->setCurrentIndex(selected);
    } else {
        m_schema->setCurrentIndex(-1);
    }
    makeModel();
    connect(m_schema, &QComboBox::currentIndexChanged, this, &NewTableSheet::schemaPicked);

    if (m_model) {
        buildBody();
    } else {
        // No model can be made: no body, but the sheet can still be left.
        m_layout->addStretch(1);
        auto* buttons = new QHBoxLayout();
        buttons->setContentsMargins(18, 0, 18, 16);
        buttons->addStretch(1);
        m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
        buttons->addWidget(m_cancel);
        m_layout->addLayout(buttons);
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
}

// Left to Qt, the body would go last: the members, m_model among them, are destroyed before the
// QWidget base deletes its children.
NewTableSheet::~NewTableSheet() {
    // The body reads the model: it goes first.
    delete m_body;
    // refresh() returns at once when m_body is null, so a signal that still arrives finds no
    // widgets to touch.
    m_body = nullptr;
}

// Leaves m_model null when the workspace, the catalog or the schema is missing. The constructor
// takes that as the sign to build no body.
void NewTableSheet::makeModel() {
    if (!m_workspace) {
        return;
    }
    const std::shared_ptr<DatabaseSession> session = m_workspace->session();
    const std::shared_ptr<const Catalog> catalog = session->catalog();
    if (!catalog) {
        return;
    }
    const std::optional<CatalogSchema> schema =
        catalog->schemaNamed(m_schema->currentData().toString());
    if (!schema) {
        return;
    }
    m_model = std::make_unique<StructureModel>(session, *schema);
    QPointer<NewTableSheet> self(this);
    m_model->onCreated = [self](const CatalogRelation& relation) {
        if (self) {
            // After the model's commit returns: the sheet and its model go then.
            QTimer::singleShot(0, self, [self, relation] {
                if (!self) {
                    return;
                }
                // The workspace is copied out before accept(), since closing may bring the end of
                // the sheet. After that call nothing of `self` is used.
                QPointer<WorkspaceModel> workspace = self->m_workspace;
                self->accept();
                if (workspace) {
                    workspace->openTable(relation, true);
                    // The new table's tab is expected to be the selected one after openTable().
                    // Each step is tested, so if there is no such tab the table is simply left as
                    // it opened.
                    if (const auto tab = workspace->selectedTab()) {
                        if (const auto table = tab->table()) {
                            table->setMode(TableTabModel::Mode::structure);
                        }
                    }
                }
            });
        }
    };
}

// Moves the draft to another schema and keeps the rest: an empty optional tells updateNewTable()
// to leave that part alone, here the name and the comment.
void NewTableSheet::schemaPicked() {
    if (!m_model || !m_workspace) {
        return;
    }
    const std::shared_ptr<const Catalog> catalog = m_workspace->session()->catalog();
    if (!catalog) {
        return;
    }
    if (const std::optional<CatalogSchema> schema =
            catalog->schemaNamed(m_schema->currentData().toString())) {
        m_model->updateNewTable(std::nullopt, std::nullopt, *schema);
    }
}

// Needs m_model, and is called once, from the constructor. The widgets are made first, the signals
// connected next, and refresh() comes last because it uses the name field, preview and footer
// unchecked.
void NewTableSheet::buildBody() {
    StructureModel& model = *m_model;
    const SQLDialect dialect = model.relation().dialect;
    m_body = new UndoHistoryHolder(this);
    // The model records its edits with the body's undo manager, so undo in this sheet has a
    // history of its own.
    model.setUndoManager(m_body->undoManager());
    auto* stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(18, 0, 18, 16);
    stack->setSpacing(12);

    auto* form = new QFormLayout();
    m_name = new QLineEdit(m_body);
    m_name->setPlaceholderText(QStringLiteral("orders"));
    m_name->setFont(Typography::monospaced(*this, 1.3));
    form->addRow(QStringLiteral("Name"), m_name);
    // The sheet is for naming a table: the keys start there, not in the schema list above it,
    // where typed letters would pick a schema.
    m_name->setFocus(Qt::OtherFocusReason);
    QPointer<StructureModel> weak(&model);
    // textEdited fires for the user's typing but not for setText(). refresh() can therefore write
    // the draft's name back into the field without starting another edit.
    connect(m_name, &QLineEdit::textEdited, this, [weak](const QString& text) {
        if (weak) {
            weak->updateNewTable(text, std::nullopt, std::nullopt);
        }
    });
    // Where comments aren't kept, m_comment stays unset, and refresh() tests it before use.
    if (model.keepsComments()) {
        m_comment = new QLineEdit(m_body);
        m_comment->setPlaceholderText(QStringLiteral("What the table holds (optional)"));
        form->addRow(QStringLiteral("Comment"), m_comment);
        connect(m_comment, &QLineEdit::textEdited, this, [weak](const QString& text) {
            if (weak) {
                weak->updateNewTable(std::nullopt, text, std::nullopt);
            }
        });
    }
    stack->addLayout(form);

    if (isDocuments(dialect)) {
        auto* note = new QLabel(QStringLiteral("A collection has no columns to declare: its "
                                               "documents bring their own fields. Add indexes in "
                                               "its Structure tab once it exists."),
                                m_body);
        note->setWordWrap(true);
        Palette::tint(*note, Palette::secondary(*this));
        stack->addWidget(note);
    } else {
        m_columns = new NewTableColumns(model, m_body);
        stack->addWidget(m_columns);
    }

    auto* sqlHeading = new QLabel(
        dialect == SQLDialect::mongodb ? QStringLiteral("Command") : QStringLiteral("SQL"), m_body);
    QFont headline = sqlHeading->font();
    headline.setBold(true);
    sqlHeading->setFont(headline);
    stack->addWidget(sqlHeading);
    m_preview = new SQLPreview(m_body);
    stack->addWidget(m_preview, 1);

    m_footer = new SheetFooter(QString(), SheetFooter::Kind::normal, m_body);
    // The buttons belong to the footer. These pointers just give the rest of the class access to
    // them, as when refresh() sets the tooltip of the create button.
    m_cancel = m_footer->cancelButton();
    m_create = m_footer->actionButton();
    stack->addWidget(m_footer);
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::actionTriggered, this, &NewTableSheet::create);
    m_layout->addWidget(m_body, 1);

    connect(&model, &StructureModel::changed, this, &NewTableSheet::refresh);
    connect(&model, &PendingEditsModel::pendingEditsChanged, this, &NewTableSheet::refresh);
    const std::shared_ptr<DatabaseSession> session = model.session();
    // The three signals share one pointer type, which is what lets them stand in one list. Each of
    // them can change whether creating is possible or how the sheet should look.
    for (auto signal :
         {&DatabaseSession::isReadOnlyChanged, &DatabaseSession::transactionStatusChanged,
          &DatabaseSession::manualCommitChanged}) {
        connect(session.get(), signal, this, &NewTableSheet::refresh);
    }
    refresh();
}

// Brings each part of the sheet in line with the model. It may run at any time and repeatedly, so
// each step compares with or replaces what is there and adds nothing twice.
void NewTableSheet::refresh() {
    if (!m_model || !m_body) {
        return;
    }
    StructureModel& model = *m_model;
    const SQLDialect dialect = model.relation().dialect;
    if (!m_name->hasFocus() || m_name->text() != model.draft().name) {
        // setText() moves the cursor to the end, so it is called just when the texts differ. While
        // the user types, the draft already equals the field; after an undo it doesn't, and the
        // field follows.
        if (m_name->text() != model.draft().name) {
            m_name->setText(model.draft().name);
        }
    }
    // A draft without a comment counts as an empty field, so the two compare equal and nothing is
    // written.
    if (m_comment && m_comment->text() != model.draft().comment.value_or(QString())) {
        m_comment->setText(model.draft().comment.value_or(QString()));
    }
    m_preview->setStatement(previewSQL(model), dialect);

    const QList<StructureSQL::Problem> problems = model.problems();
    // A failed commit takes precedence over problems in the draft. Problems are held back while
    // the name is empty, so a freshly opened sheet doesn't greet the user with an error.
    if (const std::optional<CommitFailure> failure = model.commitFailure()) {
        m_footer->setError(failure->message());
    } else if (!problems.isEmpty() && !model.draft().name.isEmpty()) {
        m_footer->setError(problems.first().message);
    } else {
        m_footer->setError(QString());
    }

    const bool readOnly = model.session()->isReadOnly();
    m_footer->setActionTitle(model.isCommitting()   ? QString::fromUtf8("Creating…")
                             : isDocuments(dialect) ? QStringLiteral("Create Collection")
                                                    : QStringLiteral("Create Table"));
    // Problems block the button even while their message is held back: with an empty name the
    // button can be disabled with no error on show.
    m_footer->setActionEnabled(problems.isEmpty() && !model.isCommitting() && !readOnly);
    m_create->setToolTip(readOnly ? QStringLiteral("This connection is read-only. Unlock it in "
                                                   "the toolbar first.")
                                  : QString());

    // The refusal banner just under the header.
    const std::optional<QString>& refusal = model.refusal();
    QPointer<StructureModel> weak(&model);
    // Three cases: a first refusal makes the banner, a further one just changes its message, and a
    // cleared one removes it.
    if (refusal && !m_refusal) {
        m_refusal = new EditRefusalBanner(
            *refusal, QStringLiteral("lock.fill"),
            [weak] {
                if (weak) {
                    weak->setRefusal(std::nullopt);
                }
            },
            m_bannerSlot);
        m_bannerSlot->layout()->addWidget(m_refusal);
        m_bannerSlot->layout()->setAlignment(m_refusal, Qt::AlignHCenter);
    } else if (refusal) {
        m_refusal->setMessage(*refusal);
    } else if (m_refusal) {
        // The banner's own dismiss handler clears the refusal, which can lead back here while its
        // click is still running, so it is deleted later. The null pointer makes the next refusal
        // build a new banner.
        m_refusal->hide();
        m_refusal->deleteLater();
        m_refusal = nullptr;
    }
    m_bannerSlot->setVisible(refusal.has_value());

    // The add-constraint sheet over this one.
    if (model.isAddingConstraint() && !m_constraintSheet) {
        auto* sheet = new AddConstraintSheet(model, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Remembered so that further refreshes, which are frequent while the flag is set, don't
        // open a second sheet on top of the first.
        m_constraintSheet = sheet;
        sheet->open();
    } else if (!model.isAddingConstraint() && m_constraintSheet && m_constraintSheet->isVisible()) {
        // The flag was cleared on the model's side, so the sheet is closed from here. The
        // visibility test above leaves one that is already closing alone.
        m_constraintSheet->reject();
    }
}

// Null when the sheet was built without a model, since it then has no footer.
QLabel* NewTableSheet::failureLine() const {
    return m_footer ? m_footer->errorLabel() : nullptr;
}

void NewTableSheet::create() {
    // m_model is tested first because m_create is set in buildBody(), which runs just when there
    // is a model. The button's state carries refresh()'s conditions: no problems, no commit under
    // way and no read-only connection.
    if (!m_model || !m_create->isEnabled()) {
        return;
    }
    // commit() is a coroutine, so this returns while it is still at work. The continuation is
    // empty because the outcome comes by other ways: onCreated on success, and commitFailure(),
    // read in refresh(), on failure.
    QCoro::connect(m_model->commit(), this, [] {});
}

} // namespace velto
