/*
 * Builds the confirmation dialog once in the constructor, with controls that depend on the
 * action's kind and the engine, then keeps it current through refresh(), which the controls and
 * the session's change signals call. The SQL is never stored: statement() derives it anew from the
 * controls, so preview, clipboard and execution share one source. Running goes from run() through
 * the coroutine runStatement() to finish(), which either accepts the dialog or redraws it with the
 * error. Two lifetimes are guarded by QPointer, since the sheet or the window's model may be gone
 * while a statement is in flight.
 */
#include "Velto/structure/SchemaActionSheet.h"

#include "Velto/structure/StructurePreview.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/connections/TypedNameConfirmation.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

namespace velto {

namespace {

using Kind = SchemaAction::Kind;

QString quoted(const QString& name) {
    return QStringLiteral("“") + name + QStringLiteral("”");
}

QFont monospaced() {
    return Typography::monospaced(QFont());
}

// Works on its own copy of the font, so the caller's stays as it was. A factor above 1 enlarges:
// the title uses 1.25. The font has to be sized in points, because pointSizeF() gives -1 for one
// sized in pixels.
QFont smaller(QFont font, qreal factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

/// A symbol beside a callout text, the row hidden until it is needed.
QWidget* hiddenSymbolRow(const QString& symbol, const QColor& color, QLabel*& text,
                         QWidget* parent) {
    // The row starts with empty text, and its label goes back through the reference parameter.
    // Callers keep only that label: refresh() later shows or hides the row as the label's
    // parentWidget(), so the label must stay a direct child of the row.
    QWidget* row = symbolRow(symbol, color, QString(), parent, 14);
    text = symbolRowText(row);
    text->setFont(smaller(text->font(), 0.95));
    Palette::tint(*text, color);
    row->hide();
    return row;
}

// The sheet may outlive its window's model: a statement then has nowhere to run.
QCoro::Task<std::optional<PGError>> runThrough(QPointer<WorkspaceModel> model, QString sql) {
    // Both parameters are taken by value so that the coroutine's frame owns them across the
    // suspension. The model is tested before the await and not touched after it, when it may
    // already be destroyed.
    if (!model) {
        co_return PGError(PGError::Kind::internal, QStringLiteral("The window has closed."));
    }
    std::optional<PGError> failure = co_await model->runSchemaStatement(std::move(sql));
    co_return failure;
}

} // namespace

QDialog* SchemaActionSheet::make(WorkspaceModel& model, const SchemaAction& action,
                                 QWidget* parent) {
    // The callback holds a QPointer and not the reference, so calling it after the model is
    // destroyed gives an error result instead of a dangling access.
    QPointer<WorkspaceModel> window(&model);
    auto run = [window](QString sql) { return runThrough(window, std::move(sql)); };
    return new SchemaActionSheet(model.session(), action, run, parent);
}

SchemaActionSheet::SchemaActionSheet(std::shared_ptr<DatabaseSession> session, SchemaAction action,
                                     Run run, QWidget* parent)
    : QDialog(parent), m_session(std::move(session)), m_action(std::move(action)),
      m_run(std::move(run)) {
    setObjectName(QStringLiteral("schemaActionSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // The sheet is 520 wide and as tall as what it shows: a fixed-width strut holds the
    // width while the fixed-size layout follows the rows shown.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // 520 less the left and right margins of 20 each leaves a strut of 480. Changing the margins
    // means changing the 40 here.
    column->addSpacerItem(new QSpacerItem(520 - 40, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));

    // True for an engine not excluded here. MongoDB is excluded only when the object is a
    // relation, so for its other objects the flag stays true and a drop offers CASCADE. The flag
    // decides which checkboxes exist; options() reads a missing one as off.
    const bool postgres = engine() != DatabaseEngine::mssql && engine() != DatabaseEngine::mysql &&
                          engine() != DatabaseEngine::sqlite &&
                          !(engine() == DatabaseEngine::mongodb && m_action.object.asRelation());
    const Kind kind = m_action.kind;

    // The local variable hides the method of the same name, even inside its own initializer, so
    // the call needs this->. The same holds for explanation below.
    auto* title = new QLabel(this->title(), this);
    setWindowTitle(title->text());
    QFont titleFont = smaller(title->font(), 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setWordWrap(true);
    column->addWidget(title);

    auto* explanation = new QLabel(this->explanation(), this);
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(explanation);

    if (kind == Kind::rename) {
        auto* label = new QLabel(QStringLiteral("New name"), this);
        m_newName = new QLineEdit(m_action.object.name(), this);
        m_newName->setFont(monospaced());
        m_newName->setAccessibleName(QStringLiteral("New name"));
        label->setBuddy(m_newName);
        column->addWidget(label);
        column->addWidget(m_newName);
        connect(m_newName, &QLineEdit::textChanged, this, &SchemaActionSheet::refresh);
        // Return in the field starts the action directly, past the button and its enabled state,
        // which is why run() checks again. The constructor's parameter is also called run, hence
        // this->.
        answerOnReturn(*m_newName, [this] { this->run(); });
    }
    if (postgres && (kind == Kind::drop || kind == Kind::truncate)) {
        m_cascade = new QCheckBox(kind == Kind::drop
                                      ? QStringLiteral("Also drop what depends on it (CASCADE)")
                                      : QStringLiteral("Also empty tables whose foreign keys "
                                                       "point here (CASCADE)"),
                                  this);
        column->addWidget(m_cascade);
        connect(m_cascade, &QCheckBox::toggled, this, &SchemaActionSheet::refresh);
    }
    if (postgres && kind == Kind::truncate) {
        m_restartIdentity = new QCheckBox(
            QStringLiteral("Restart identity and serial numbering (RESTART IDENTITY)"), this);
        column->addWidget(m_restartIdentity);
        connect(m_restartIdentity, &QCheckBox::toggled, this, &SchemaActionSheet::refresh);
    }
    // Unlike the two options above, this one depends on the kind alone and not on the engine.
    if (kind == Kind::refresh) {
        m_concurrently = new QCheckBox(
            QStringLiteral("Keep the view readable while it refreshes (CONCURRENTLY)"), this);
        auto* caption = new QLabel(
            QStringLiteral("CONCURRENTLY needs a unique index on the view, and takes longer."),
            this);
        caption->setFont(smaller(caption->font(), 0.85));
        caption->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(m_concurrently);
        column->addWidget(caption);
        connect(m_concurrently, &QCheckBox::toggled, this, &SchemaActionSheet::refresh);
    }

    m_preview = new QTextEdit(this);
    m_preview->setObjectName(QStringLiteral("statementPreview"));
    m_preview->setAccessibleName(QStringLiteral("Statement"));
    m_preview->setReadOnly(true);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_preview->setFont(smaller(monospaced(), 0.95));
    m_preview->setFrameShape(QFrame::NoFrame);
    m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_preview->document()->setDocumentMargin(10);
    m_preview->setFixedHeight(64);
    column->addWidget(m_preview);

    column->addWidget(hiddenSymbolRow(QStringLiteral("arrow.triangle.branch"),
                                      QColor(0xE0, 0x80, 0x00), m_transaction, this));
    column->addWidget(
        hiddenSymbolRow(QStringLiteral("lock.fill"), Palette::tertiary(*this), m_readOnly, this));
    // This text is fixed, so it is set once. The transaction row's text depends on the engine and
    // is filled in by refresh().
    m_readOnly->setText(
        QStringLiteral("This connection is read-only. Unlock it in the toolbar first."));

    // Built for each kind of action, even where no typed name is asked for, and merely hidden. The
    // session's profile can change while the sheet is open, and refresh() then shows or hides the
    // block without a null check.
    m_typedBlock = new QWidget(this);
    auto* typed = new QVBoxLayout(m_typedBlock);
    typed->setContentsMargins(0, 0, 0, 0);
    typed->setSpacing(6);
    auto* prompt = new QLabel(TypedNameConfirmation(m_session->profile().environment)
                                  .prompt(m_action.object.name(), QStringLiteral("database")),
                              m_typedBlock);
    prompt->setWordWrap(true);
    m_typedName = new QLineEdit(m_typedBlock);
    m_typedName->setFont(monospaced());
    m_typedName->setAccessibleName(QStringLiteral("Name"));
    typed->addWidget(prompt);
    typed->addWidget(m_typedName);
    m_typedBlock->setVisible(requiresTypedName());
    column->addWidget(m_typedBlock);
    connect(m_typedName, &QLineEdit::textChanged, this, &SchemaActionSheet::refresh);

    // A drop or truncate can't be undone: Return presses Cancel there.
    static const char* const titles[] = {"Drop", "Truncate", "Rename", "Refresh"};
    // The kind's numeric value is the index into titles, so the array has to follow the order of
    // SchemaAction::Kind, and a new kind needs an entry here.
    m_footer = new SheetFooter(QString::fromLatin1(titles[int(kind)]),
                               kind == Kind::drop || kind == Kind::truncate
                                   ? SheetFooter::Kind::destructive
                                   : SheetFooter::Kind::normal,
                               this);
    // The server's detail and hint go under its message, above the buttons.
    m_errorDetail = new QLabel(m_footer);
    m_errorDetail->setWordWrap(true);
    m_errorDetail->setTextFormat(Qt::PlainText);
    m_errorDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorDetail->setFont(Typography::caption(*this));
    Palette::tint(*m_errorDetail, Palette::secondary(*this));
    m_errorDetail->hide();
    // Index 1 places the label second in the footer's column. If the footer's layout were of
    // another class, the label would belong to no layout.
    if (auto* footer = qobject_cast<QVBoxLayout*>(m_footer->layout())) {
        footer->insertWidget(1, m_errorDetail);
    }
    auto* copy = new QPushButton(QStringLiteral("Copy SQL"), m_footer);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
    // press this one whenever it had the focus.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, &SchemaActionSheet::copySQL);
    m_footer->leading()->addWidget(copy);
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::actionTriggered, this, &SchemaActionSheet::run);
    column->addWidget(m_footer);

    // The sheet shares ownership of the session, so the sender lives at least as long as the
    // sheet. Qt drops these connections when the sheet is destroyed.
    DatabaseSession* s = m_session.get();
    connect(s, &DatabaseSession::transactionStatusChanged, this, &SchemaActionSheet::refresh);
    connect(s, &DatabaseSession::isReadOnlyChanged, this, &SchemaActionSheet::refresh);
    connect(s, &DatabaseSession::profileChanged, this, &SchemaActionSheet::refresh);
    // Has to come after the preview, both warning rows, the typed-name block, the error label and
    // the footer exist, since refresh() uses them all unchecked.
    refresh();
    // For a rename the old name is selected whole, so typing replaces it. A rename never asks for
    // a typed name, so the first two branches can't compete.
    if (m_newName) {
        m_newName->selectAll();
        m_newName->setFocus();
    } else if (requiresTypedName()) {
        m_typedName->setFocus();
    } else {
        // On the sheet's answer, not in the statements' text.
        m_footer->cancelButton()->setFocus(Qt::OtherFocusReason);
    }
}

DatabaseEngine SchemaActionSheet::engine() const {
    return m_session->profile().engine();
}

QString SchemaActionSheet::objectNoun() const {
    const CatalogRelation* r = m_action.object.asRelation();
    if (engine() == DatabaseEngine::mongodb && r && r->kind == RelationKind::table) {
        return QStringLiteral("collection");
    }
    return m_action.object.kindName();
}

bool SchemaActionSheet::requiresTypedName() const {
    return (m_action.kind == Kind::drop || m_action.kind == Kind::truncate) &&
           TypedNameConfirmation(m_session->profile().environment).isAsked();
}

QPushButton* SchemaActionSheet::actionButton() const {
    return m_footer->actionButton();
}

QString SchemaActionSheet::title() const {
    const QString name = quoted(m_action.object.name());
    switch (m_action.kind) {
    case Kind::drop:
        return QStringLiteral("Drop ") + objectNoun() + u' ' + name + u'?';
    case Kind::truncate:
        return (engine() == DatabaseEngine::mongodb ? QStringLiteral("Delete every document in ")
                                                    : QStringLiteral("Delete every row in ")) +
               name + u'?';
    case Kind::rename:
        return QStringLiteral("Rename ") + objectNoun() + u' ' + name;
    case Kind::refresh:
        return QStringLiteral("Refresh ") + name;
    }
    return {};
}

// The switch answers for every kind but drop, which breaks out to the part below, where the
// wording depends on the object.
QString SchemaActionSheet::explanation() const {
    const DatabaseEngine e = engine();
    switch (m_action.kind) {
    case Kind::truncate:
        switch (e) {
        case DatabaseEngine::mongodb:
            return QStringLiteral(
                "Deletes the documents one by one (its indexes stay). This can’t be undone.");
        case DatabaseEngine::mysql:
            return QStringLiteral("Removes all rows at once and restarts AUTO_INCREMENT "
                                  "numbering. This can’t be undone, even in a transaction.");
        case DatabaseEngine::sqlite:
            return QStringLiteral("Deletes every row (at once, when the table has no triggers). "
                                  "This can’t be undone.");
        default:
            return QStringLiteral("Removes all rows at once, faster than DELETE, without firing "
                                  "row triggers. This can’t be undone.");
        }
    case Kind::rename:
        return QStringLiteral("Queries and code that use the old name will stop working.");
    case Kind::refresh:
        return QStringLiteral("Runs the view’s query again and replaces its rows. Without "
                              "CONCURRENTLY, reads of the view wait until it finishes.");
    case Kind::drop:
        break;
    }
    // Null for an object that isn't a relation. Such an object, like a sequence, reaches the last
    // sentence, which speaks of no rows. The view test must come before the next one, which would
    // also accept a view.
    const CatalogRelation* r = m_action.object.asRelation();
    if (r && r->kind == RelationKind::view) {
        return QStringLiteral("Deletes the view. The tables it reads aren’t affected.");
    }
    if (r && r->kind != RelationKind::sequence) {
        if (e == DatabaseEngine::mongodb) {
            return QStringLiteral(
                "Deletes the collection and all of its documents. This can’t be undone.");
        }
        return QStringLiteral("Deletes the ") + objectNoun() +
               QStringLiteral(" and all of its rows. This can’t be undone.");
    }
    return QStringLiteral("Deletes the ") + objectNoun() +
           QStringLiteral(". This can’t be undone.");
}

// Controls the constructor didn't build are null and count as unchecked, or as an empty new name,
// so this works for every kind and engine.
SchemaActionOptions SchemaActionSheet::options() const {
    SchemaActionOptions o;
    o.cascade = m_cascade && m_cascade->isChecked();
    o.restartIdentity = m_restartIdentity && m_restartIdentity->isChecked();
    o.concurrently = m_concurrently && m_concurrently->isChecked();
    o.newName = m_newName ? m_newName->text() : QString();
    return o;
}

QString SchemaActionSheet::statement() const {
    return schemaActionStatement(m_action, engine(), options());
}

QString SchemaActionSheet::previewText() const {
    return m_preview->toPlainText();
}

// Says whether the input is complete and nothing is running. The read-only lock is left out on
// purpose of the result: run() and refresh() each test it beside this call, and a new caller has
// to do the same.
bool SchemaActionSheet::canRun() const {
    if (m_isRunning) {
        return false;
    }
    if (m_action.kind == Kind::rename) {
        const QString name = m_newName->text();
        // Leading and trailing spaces and tabs are ignored for this test only; options() passes
        // the text on as typed. With the object named "users", the input "  users " gives start 2
        // and end 7, so mid(2, 5) equals the old name and the rename is refused. An input of two
        // spaces ends with start and end both 2, which counts as empty.
        qsizetype start = 0;
        qsizetype end = name.size();
        while (start < end && (name[start] == u' ' || name[start] == u'\t')) {
            ++start;
        }
        while (end > start && (name[end - 1] == u' ' || name[end - 1] == u'\t')) {
            --end;
        }
        return start < end && name.mid(start, end - start) != m_action.object.name();
    }
    if (requiresTypedName()) {
        return TypedNameConfirmation::matches(m_typedName->text(), m_action.object.name());
    }
    return true;
}

void SchemaActionSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The statement's colours are those of the appearance it was coloured in.
    if (event->type() == QEvent::PaletteChange && m_footer) {
        // refresh() colours the statement only when its text differs from what is shown. Emptying
        // the preview first forces that difference, as the new text has at least the ";".
        m_preview->clear();
        refresh();
    }
}

void SchemaActionSheet::refresh() {
    const QString preview = statement() + u';';
    // Most refreshes leave the statement as it was, for example when the read-only lock changes.
    // Skipping them keeps the text the user may have selected.
    if (m_preview->toPlainText() != preview) {
        showColouredSQL(*m_preview, preview, engine().dialect());
    }
    if (m_session->isInTransaction()) {
        m_transaction->setText(
            engine() == DatabaseEngine::mysql
                ? QStringLiteral("MySQL runs this at once and commits your open transaction with "
                                 "it. Neither can be rolled back.")
                : QStringLiteral("Runs inside the open transaction: it’s permanent once you "
                                 "commit."));
    }
    m_transaction->parentWidget()->setVisible(m_session->isInTransaction());
    m_readOnly->parentWidget()->setVisible(m_session->isReadOnly());
    m_typedBlock->setVisible(requiresTypedName());
    m_footer->setBusy(m_isRunning);
    m_footer->setActionEnabled(canRun() && !m_session->isReadOnly());
    m_footer->setError(m_error ? m_error->message : QString());
    QStringList extras;
    // Without an error both entries are empty, so the label is cleared and hidden. With one, the
    // detail comes first and the hint on its own line, and an absent or empty part leaves no blank
    // line.
    for (const std::optional<QString>& extra :
         {m_error ? m_error->detail : std::nullopt, m_error ? m_error->hint : std::nullopt}) {
        if (extra && !extra->isEmpty()) {
            extras << *extra;
        }
    }
    m_errorDetail->setText(extras.join(u'\n'));
    m_errorDetail->setVisible(!extras.isEmpty());
}

void SchemaActionSheet::run() {
    // Guards the paths that don't pass through the enabled button, and a second start while a
    // statement is running.
    if (!canRun() || m_session->isReadOnly()) {
        return;
    }
    // Set before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension. If the callback finished without suspending, finish() would already have cleared
    // the flag, and setting it afterwards would leave the sheet busy for good.
    m_isRunning = true;
    refresh();
    // The SQL is taken here, so later edits to the controls don't affect the running statement. It
    // goes without the ";" that the preview adds.
    runStatement(QPointer<SchemaActionSheet>(this), m_run, statement());
}

QCoro::Task<void> SchemaActionSheet::runStatement(QPointer<SchemaActionSheet> self, Run run,
                                                  QString sql) {
    // Static and given its own copy of the callback, so nothing here depends on the sheet during
    // the wait. The sheet may be destroyed meanwhile; the QPointer is then null and the result is
    // dropped.
    std::optional<PGError> error = co_await run(std::move(sql));
    if (self) {
        self->finish(std::move(error));
    }
}

void SchemaActionSheet::finish(std::optional<PGError> error) {
    // Replaces the error of an earlier attempt, which stays on show while a new one runs. Both
    // fields must be set before refresh(), which reads them to restore the button and show the
    // message. On success the dialog closes without a redraw.
    m_error = std::move(error);
    m_isRunning = false;
    if (!m_error) {
        accept();
        return;
    }
    refresh();
}

// Copies the same text the preview shows. It doesn't ask canRun(), so the statement can be copied
// while the session is read-only or the typed name is still missing.
void SchemaActionSheet::copySQL() {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(statement() + u';');
}

} // namespace velto
