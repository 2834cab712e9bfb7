/*
 * Edits one column's conversion expression and writes it to the model's draft. The constructor
 * fills the field with the present expression or a default cast. Setting and removing both go
 * through the model's setConversion and then accept the dialog. However the dialog finishes, one
 * handler resets the model's conversion column.
 */
#include "Velto/structure/ConversionSheet.h"

#include "Velto/structure/StructureModel.h"

#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"
#include "sql/SQLQuote.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

const QString kActionName = QStringLiteral("Change Conversion");

// QDialog emits finished for accept and reject alike, and Escape rejects, so one connection covers
// all three. The weak pointer allows for a model that is gone by then.
void clearsColumnWhenClosed(QDialog& sheet, StructureModel& model) {
    QPointer<StructureModel> weak(&model);
    QObject::connect(&sheet, &QDialog::finished, &sheet, [weak] {
        if (weak) {
            weak->setConversionColumn(std::nullopt);
        }
    });
}

} // namespace

// Returns the dialog without showing it; a parent, if given, owns it.
QDialog* ConversionSheet::empty(StructureModel& model, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setWindowModality(Qt::WindowModal);
    clearsColumnWhenClosed(*sheet, model);
    return sheet;
}

// The name is quoted for the dialect but the type goes in as it stands, since something like
// numeric(12,2) is type syntax and quotes would turn it into a name.
QString ConversionSheet::defaultExpression(const ColumnDesign& column, SQLDialect dialect) {
    const QString quoted = SQLQuote::identifier(column.name, dialect);
    if (dialect == SQLDialect::sqlite) {
        return QStringLiteral("CAST(") + quoted + QStringLiteral(" AS ") + column.type +
               QLatin1Char(')');
    }
    return quoted + QStringLiteral("::") + column.type;
}

ConversionSheet::ConversionSheet(StructureModel& model, ColumnDesign column, QWidget* parent)
    : QDialog(parent), m_model(&model), m_column(std::move(column)) {
    const SQLDialect dialect = model.relation().dialect;
    // Two wordings exist: each dialect other than SQLite gets the PostgreSQL explanation and the
    // USING label.
    const bool sqlite = dialect == SQLDialect::sqlite;
    setWindowTitle(QStringLiteral("Convert Existing Values"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Convert Existing Values"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    stack->addWidget(title);

    const QString name = m_column.name;
    const QString type = m_column.type;
    m_explanation = new QLabel(
        sqlite ? QString::fromUtf8("SQLite copies each value of “") + name +
                     QString::fromUtf8("” as it is, converting it to ") + type +
                     QStringLiteral(" only where that loses nothing. To compute the new values "
                                    "instead, write the expression that makes each one from "
                                    "the row.")
               : QString::fromUtf8("PostgreSQL converts “") + name + QString::fromUtf8("” to ") +
                     type +
                     QString::fromUtf8(" by itself where it can. Where it can’t (text to "
                                       "integer, say), write the expression that computes "
                                       "each new value from the old one."),
        this);
    m_explanation->setWordWrap(true);
    Palette::tint(*m_explanation, Palette::secondary(palette()));
    stack->addWidget(m_explanation);

    auto* fieldRow = new QHBoxLayout();
    m_label = new QLabel(sqlite ? QStringLiteral("Value") : QStringLiteral("USING"), this);
    m_field = new QLineEdit(this);
    m_field->setFont(Typography::monospaced(*m_field));
    const QString fallback = defaultExpression(m_column, dialect);
    // Brings the default cast back into view as a hint once the user empties the field.
    m_field->setPlaceholderText(fallback);
    // Opens filled: the existing conversion, else the plain cast.
    m_field->setText(m_column.conversion.value_or(fallback));
    m_label->setBuddy(m_field);
    fieldRow->addWidget(m_label);
    fieldRow->addWidget(m_field, 1);
    stack->addLayout(fieldRow);

    auto* footer =
        new SheetFooter(QStringLiteral("Set Conversion"), SheetFooter::Kind::normal, this);
    if (m_column.conversion) {
        m_remove = new QPushButton(QStringLiteral("Remove Conversion"), footer);
        // Buttons in a dialog are auto-default unless told otherwise, and Return could then press
        // this one instead of setting the conversion.
        m_remove->setAutoDefault(false);
        footer->leading()->addWidget(m_remove);
        connect(m_remove, &QPushButton::clicked, this, &ConversionSheet::removeConversion);
    }
    m_set = footer->actionButton();
    stack->addWidget(footer);
    connect(footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(footer, &SheetFooter::actionTriggered, this, &ConversionSheet::setConversion);
    answerOnReturn(*m_field, [this] { setConversion(); });

    clearsColumnWhenClosed(*this, model);
}

// The draft is changed before accept(), because accept() emits finished and that clears the
// model's conversion column. The column is named by id, so its row does not matter. Without a
// model the sheet just closes.
void ConversionSheet::setConversion() {
    if (m_model) {
        // Blanks at both ends are cut, but the expression is not parsed here.
        m_model->setConversion(m_column.id, kActionName, m_field->text().trimmed());
    }
    accept();
}

// Removal is the same model call with an empty expression, made before accept() for the same
// reason as in setConversion.
void ConversionSheet::removeConversion() {
    if (m_model) {
        m_model->setConversion(m_column.id, kActionName, QString());
    }
    accept();
}

} // namespace velto
