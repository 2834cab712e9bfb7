/*
 * Collects the parts of one index in a form, previews the statement that would create it and, on
 * confirmation, appends the index to the structure model's draft. No copy of the input is stored:
 * refresh and add both read the widgets through fields and pass the result to design, which drops
 * whatever the dialect does not take. Widget signals, model changes and, on PostgreSQL,
 * transaction changes lead to refresh. Some widgets exist for certain dialects only, so their
 * pointers are tested before use.
 */
#include "Velto/structure/AddIndexSheet.h"

#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructurePreview.h"

#include "ClientCore/TextTrimming.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/StyleWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

// These names serve as picker entries and go unchanged into the design. An empty list means that
// the constructor builds no method picker at all.
QStringList AddIndexSheet::indexMethods(SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::postgres:
        return {"btree", "hash", "gin", "gist", "brin", "spgist"};
    case SQLDialect::mysql:
        return {"btree", "fulltext", "spatial"};
    case SQLDialect::mongodb:
        return {"btree", "text", "2dsphere", "hashed"};
    case SQLDialect::mssql:
        return {"nonclustered", "clustered"};
    case SQLDialect::sqlite:
    case SQLDialect::redis:
        return {};
    }
    return {};
}

// Takes the method's stored lower-case name. On PostgreSQL btree passes and gin does not; on SQL
// Server the method makes no difference.
bool AddIndexSheet::canBeUnique(const QString& method, SQLDialect dialect) {
    return method == u"btree" || dialect == SQLDialect::mssql;
}

// The last filter between form and draft: options that do not apply are dropped here even if their
// widget is still set. MySQL fields with fulltext and Unique ticked give an index that is not
// unique. The keys go in whole, as typed, without being split at commas here.
IndexDesign AddIndexSheet::design(const Fields& fields, SQLDialect dialect) {
    const bool predicated = !fields.predicate.isEmpty() && dialect != SQLDialect::mysql &&
                            dialect != SQLDialect::mongodb;
    // Each call makes a new id, so the designs built for the preview and the one finally added are
    // separate objects with separate ids.
    return IndexDesign::make(QUuid::createUuid(), trimmingBlanks(fields.name), {fields.keys},
                             fields.isUnique && canBeUnique(fields.method, dialect), fields.method,
                             predicated ? std::optional<QString>(fields.predicate) : std::nullopt,
                             fields.concurrently && dialect == SQLDialect::postgres);
}

QString AddIndexSheet::footer(SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::postgres:
    case SQLDialect::sqlite:
        return QStringLiteral("Columns can be expressions too, like lower(email).");
    case SQLDialect::mysql:
        return QStringLiteral("A text or blob column needs a prefix length, like note(100). An "
                              "expression goes in its own parentheses: (lower(email)).");
    case SQLDialect::mongodb:
        return QStringLiteral("Fields, with DESC for descending: email, created DESC. A dotted "
                              "path reaches into documents: address.city.");
    case SQLDialect::mssql:
        return QStringLiteral("Columns, with DESC for descending. To index an expression, add "
                              "a computed column and index that.");
    case SQLDialect::redis:
        return QString();
    }
    return QString();
}

// Builds only the widgets that suit the dialect, which is fixed here for the life of the sheet.
// The first refresh has to wait until the end, because it uses the preview and the footer, which
// are created late.
AddIndexSheet::AddIndexSheet(StructureModel& model, QWidget* parent)
    : QDialog(parent), m_model(&model), m_dialect(model.relation().dialect) {
    setWindowTitle(QStringLiteral("Add Index"));
    setWindowModality(Qt::WindowModal);
    resize(560, m_dialect == SQLDialect::postgres ? 620 : 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Add Index"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* index = new QGroupBox(this);
    auto* form = new QFormLayout(index);
    m_keys = monospacedField(QStringLiteral("email, created_at DESC"), index);
    form->addRow(QStringLiteral("Columns"), m_keys);
    // The picker reads and writes the columns field itself, so a pick changes the text and reaches
    // refresh the same way as typing.
    m_picker = new ColumnPicker([this] { return m_keys->text(); },
                                [this](const QString& text) { m_keys->setText(text); }, index);
    m_picker->setColumns(ColumnPicker::offered(model.draft()), m_dialect);
    form->addRow(QString(), m_picker);
    const QStringList methods = indexMethods(m_dialect);
    if (!methods.isEmpty()) {
        m_method = new QComboBox(index);
        for (const QString& method : methods) {
            // MySQL shows the name in capitals, but the item's data stays lower case. The data is
            // what fields returns, so BTREE on screen still compares equal to btree in
            // canBeUnique.
            m_method->addItem(m_dialect == SQLDialect::mysql ? method.toUpper() : method, method);
        }
        // SQL Server's list lacks btree: no choice shows until one is picked.
        m_method->setCurrentIndex(int(methods.indexOf(QStringLiteral("btree"))));
        form->addRow(m_dialect == SQLDialect::mysql ? QStringLiteral("Type")
                                                    : QStringLiteral("Method"),
                     m_method);
        // Connected only after the default has been selected. Earlier, that selection would call
        // refresh while the preview and footer do not exist yet.
        connect(m_method, &QComboBox::currentIndexChanged, this, &AddIndexSheet::refresh);
    }
    m_unique = new QCheckBox(QStringLiteral("Unique"), index);
    form->addRow(QString(), m_unique);
    if (m_dialect != SQLDialect::mysql && m_dialect != SQLDialect::mongodb) {
        m_predicate = monospacedField(QStringLiteral("deleted_at IS NULL (optional)"), index);
        form->addRow(QStringLiteral("Only rows where"), m_predicate);
        connect(m_predicate, &QLineEdit::textChanged, this, &AddIndexSheet::refresh);
    }
    m_name = monospacedField(QStringLiteral("Automatic"), index);
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(caption(footer(m_dialect), index));
    column->addWidget(index);

    if (m_dialect == SQLDialect::postgres) {
        auto* concurrency = new QGroupBox(this);
        auto* box = new QVBoxLayout(concurrency);
        m_concurrently = new QCheckBox(
            QStringLiteral("Build without blocking writes (CONCURRENTLY)"), concurrency);
        m_concurrentlyFooter = caption(QString(), concurrency);
        box->addWidget(m_concurrently);
        box->addWidget(m_concurrentlyFooter);
        column->addWidget(concurrency);
        connect(m_concurrently, &QCheckBox::toggled, this, &AddIndexSheet::refresh);
        // Whether a concurrent build is possible depends on the session's transaction, which can
        // change while the sheet is open. Without these two connections the checkbox would keep an
        // outdated state.
        connect(model.session().get(), &DatabaseSession::transactionStatusChanged, this,
                &AddIndexSheet::refresh);
        connect(model.session().get(), &DatabaseSession::manualCommitChanged, this,
                &AddIndexSheet::refresh);
    }

    auto* sql = new QGroupBox(
        m_dialect == SQLDialect::mongodb ? QStringLiteral("Command") : QStringLiteral("SQL"), this);
    auto* sqlBox = new QVBoxLayout(sql);
    m_preview = new SQLPreview(sql);
    sqlBox->addWidget(m_preview);
    column->addWidget(sql, 1);

    m_footer = new SheetFooter(QStringLiteral("Add Index"), SheetFooter::Kind::normal, this);
    m_add = m_footer->actionButton();
    column->addWidget(m_footer);
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::actionTriggered, this, &AddIndexSheet::add);

    connect(m_keys, &QLineEdit::textChanged, this, &AddIndexSheet::refresh);
    connect(m_name, &QLineEdit::textChanged, this, &AddIndexSheet::refresh);
    connect(m_unique, &QCheckBox::toggled, this, &AddIndexSheet::refresh);
    connect(&model, &StructureModel::changed, this, &AddIndexSheet::refresh);
    // However the sheet closes, the presentation flag goes back.
    QPointer<StructureModel> weak(&model);
    // finished is sent after accept as well as reject. The weak pointer makes the handler do
    // nothing if the model has gone first.
    connect(this, &QDialog::finished, this, [weak] {
        if (weak) {
            weak->setAddingIndex(false);
        }
    });
    refresh();
}

// A snapshot of the widgets. One that the dialect lacks gives an empty predicate or false, and
// where no method is selected the default in Fields stays.
AddIndexSheet::Fields AddIndexSheet::fields() const {
    Fields f;
    f.keys = m_keys->text();
    f.name = m_name->text();
    f.isUnique = m_unique->isChecked();
    if (m_method && m_method->currentIndex() >= 0) {
        f.method = m_method->currentData().toString();
    }
    f.predicate = m_predicate ? m_predicate->text() : QString();
    f.concurrently = m_concurrently && m_concurrently->isChecked();
    return f;
}

// Recomputes everything from the widgets and the draft, so it can be called at any time and from
// any signal once the constructor has built the form.
void AddIndexSheet::refresh() {
    if (!m_model) {
        return;
    }
    const Fields f = fields();
    const bool unique = canBeUnique(f.method, m_dialect);
    // Disabling the box does not untick it. Tick Unique for btree and switch to gin: the tick
    // stays visible but design ignores it, and going back to btree makes the index unique again.
    m_unique->setEnabled(unique);
    m_unique->setToolTip(unique ? QString() : QStringLiteral("Only B-tree indexes can be unique"));
    if (m_concurrently) {
        // PostgreSQL refuses CREATE INDEX CONCURRENTLY inside a transaction block, so the option
        // is offered only when the session would not run the statement in one.
        const bool open = m_model->session()->transactionIndicator() != CommitFraming::transaction;
        m_concurrently->setEnabled(!open);
        m_concurrentlyFooter->setText(
            open ? QString::fromUtf8("Not available while a transaction is open or in "
                                     "manual-commit mode: it can’t run inside a transaction.")
                 : QStringLiteral("Takes longer, but the table stays writable while it builds. "
                                  "It runs after the other changes are committed."));
    }
    // Offered again on each refresh because the draft's columns can change while the sheet is
    // open.
    m_picker->setColumns(ColumnPicker::offered(m_model->draft()), m_dialect);
    m_preview->setStatement(StructureSQL::createIndexSQL(design(f, m_dialect), m_model->draft()),
                            m_dialect);
    // The columns are the only required entry; a blank name is allowed, as its placeholder
    // "Automatic" suggests.
    m_footer->setActionEnabled(!trimmingBlanks(f.keys).isEmpty());
}

// Checks the columns again rather than relying on the button's state, then reads the widgets once
// more instead of reusing the design made for the preview.
void AddIndexSheet::add() {
    if (!m_model || trimmingBlanks(m_keys->text()).isEmpty()) {
        return;
    }
    const IndexDesign index = design(fields(), m_dialect);
    // The design is captured by value, so the edit does not depend on this function's locals.
    m_model->edit(QStringLiteral("Add Index"),
                  [index](TableDesign& draft) { draft.indexes.append(index); });
    // Switches to the list where the new index appears, unless it is already showing.
    if (m_model->section() != StructureModel::Section::indexes) {
        m_model->setSection(StructureModel::Section::indexes);
    }
    // Closing this way also sends finished, which resets the model's flag.
    accept();
}

} // namespace velto
