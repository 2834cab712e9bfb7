/*
 * Lays out two dialogs in their constructors and connects their widgets to models. The save sheet
 * reads its name field at the moment of saving and passes the text to the editor model. The
 * parameters sheet writes user edits and NULL ticks into m_state as they happen, so run() hands on
 * m_state and never reads the widgets. Both sheets are deleted on close, so whatever has to
 * outlive accept() or reject() is copied to a local first.
 */
#include "Velto/query/QuerySheets.h"

#include "Velto/query/QueryViewTexts.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto {

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    Palette::tint(*label, Palette::secondary(*parent));
    return label;
}

QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Typography::title3(*label));
    return label;
}

} // namespace

SaveQuerySheet::SaveQuerySheet(QueryEditorModel& model, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Save Query"));
    setFixedWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(titleLabel(QStringLiteral("Save Query"), this));
    auto* note = secondaryLabel(QStringLiteral("Saved queries are listed in the sidebar for ") +
                                    m_model.session()->profile().displayName() + QLatin1Char('.'),
                                this);
    note->setWordWrap(true);
    layout->addWidget(note);
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setPlaceholderText(QStringLiteral("Monthly revenue"));
    // A default title such as "Query 3" gives an empty field, so the placeholder shows and Save
    // starts disabled.
    m_name->setText(QueryViewTexts::initialSaveName(m_model.title()));
    layout->addWidget(m_name);
    auto* footer = new SheetFooter(QStringLiteral("Save"), SheetFooter::Kind::normal, this);
    m_file = new QPushButton(QStringLiteral("Save as File…"), footer);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
    // press this one instead of Save.
    m_file->setAutoDefault(false);
    footer->leading()->addWidget(m_file);
    m_save = footer->actionButton();
    layout->addWidget(footer);

    // The footer is a child of the sheet, so the captured pointer lives as long as the connection
    // that uses it. The direct call below sets the first state, because setText() ran before
    // textChanged was connected.
    auto refresh = [this, footer] {
        footer->setActionEnabled(QueryViewTexts::canSaveName(m_name->text()));
    };
    refresh();
    connect(m_name, &QLineEdit::textChanged, this, refresh);
    answerOnReturn(*m_name, [this] { save(); });
    connect(footer, &SheetFooter::actionTriggered, this, &SaveQuerySheet::save);
    connect(footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_file, &QPushButton::clicked, this, [this] {
        // The callback is a member of the sheet, which reject() closes and so gives up for
        // deletion. The local copy doesn't depend on it, and the test keeps an unset function from
        // throwing when called.
        std::function<void()> next = saveToFile;
        reject();
        if (next) {
            next();
        }
    });
}

// Checks the name itself instead of relying on the disabled button, since it is public and is also
// called for Return in the field. The name is passed on as typed, without trimming.
void SaveQuerySheet::save() {
    if (!QueryViewTexts::canSaveName(m_name->text())) {
        return;
    }
    m_model.saveAsSavedQuery(m_name->text());
    accept();
}

ParametersSheet::ParametersSheet(ParameterRequest request, const QueryParameters::Values& previous,
                                 QWidget* parent)
    : QDialog(parent), m_state(std::move(request), previous) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_state.title());
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    header->addWidget(titleLabel(m_state.title(), this));
    auto* subtitle = secondaryLabel(ParametersSheetModel::subtitle(), this);
    subtitle->setWordWrap(true);
    header->addWidget(subtitle);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(320);
    // The frame is no stop of its own: the first Tab reaches the first field.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QWidget(scroll);
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    const QFont mono = Typography::monospaced(*rows);
    int row = 0;
    for (const QueryParameters::Placeholder& placeholder : m_state.request().placeholders) {
        // The lambdas below capture this copy by value, so they don't refer to the loop's
        // placeholder.
        const QString key = placeholder.key;
        // A key used several times gets one row, and its first placeholder decides the label and
        // whether there is a NULL box. Keys id, id, day fill grid rows 0 and 1, as the skip also
        // passes over ++row.
        if (m_fields.contains(key)) {
            continue;
        }
        auto* label = secondaryLabel(placeholder.label, rows);
        label->setFont(mono);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        auto* field = new QLineEdit(rows);
        field->setFont(mono);
        field->setMinimumWidth(260);
        field->setAccessibleName(placeholder.label);
        field->setText(m_state.text(key));
        m_fields.insert(key, field);
        grid->addWidget(field, row, 1);
        // textEdited reports only typing by the user, so a setText() from code would not reach
        // m_state.
        connect(field, &QLineEdit::textEdited, this,
                [this, key](const QString& text) { m_state.setText(key, text); });
        // Identifiers get no NULL box and no entry in m_nulls, so nullBox() returns a null pointer
        // for their keys.
        if (placeholder.isIdentifier) {
            auto* name = secondaryLabel(QStringLiteral("name"), rows);
            name->setToolTip(QStringLiteral("Used as :\"") + key +
                             QStringLiteral("\": quoted in as a table or column name"));
            grid->addWidget(name, row, 2);
        } else {
            auto* box = new QCheckBox(QStringLiteral("NULL"), rows);
            // Set before toggled is connected, so showing the stored value does not write it back.
            box->setChecked(m_state.isNull(key));
            m_nulls.insert(key, box);
            grid->addWidget(box, row, 2);
            connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
                // The state has to change first, because refreshField() reads it from m_state.
                m_state.setNull(key, on);
                refreshField(key);
            });
        }
        refreshField(key);
        ++row;
    }
    // QScrollArea needs the widget's layout to be in place before setWidget(), or the rows may not
    // show.
    scroll->setWidget(rows);
    layout->addWidget(scroll);

    auto* footer = new SheetFooter(QStringLiteral("Run"), SheetFooter::Kind::normal, this);
    m_run = footer->actionButton();
    layout->addWidget(footer);
    connect(footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(footer, &SheetFooter::actionTriggered, this, &ParametersSheet::run);
}

void ParametersSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The model may name no field, and a key without a row yields a null pointer, so both are
    // tested before the focus moves.
    if (const auto& key = m_state.focused()) {
        if (QLineEdit* field = m_fields.value(*key)) {
            field->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Brings a field in line with m_state: disabled while its value is NULL, with the model's prompt
// as placeholder. The typed text stays in the widget, so unticking NULL shows it again. The field
// must already be in m_fields, or nothing happens.
void ParametersSheet::refreshField(const QString& key) {
    QLineEdit* field = m_fields.value(key);
    if (!field) {
        return;
    }
    field->setEnabled(!m_state.isNull(key));
    field->setPlaceholderText(m_state.prompt(key));
}

// Works on a copy of the state, so the values handed on don't depend on the sheet once accept()
// has closed it.
void ParametersSheet::run() {
    // Closing first: proceed may start the runs, which may ask the next question.
    const ParametersSheetModel state = m_state;
    accept();
    state.run();
}

} // namespace velto
