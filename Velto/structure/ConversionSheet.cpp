#include "Velto/structure/ConversionSheet.h"

#include "Velto/structure/StructureModel.h"

#include "VeltoUI/grid/GridColors.h"
#include "sql/SQLQuote.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

const QString kActionName = QStringLiteral("Change Conversion");

void clearsColumnWhenClosed(QDialog& sheet, StructureModel& model) {
    QPointer<StructureModel> weak(&model);
    QObject::connect(&sheet, &QDialog::finished, &sheet, [weak] {
        if (weak) {
            weak->setConversionColumn(std::nullopt);
        }
    });
}

} // namespace

QDialog* ConversionSheet::empty(StructureModel& model, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setWindowModality(Qt::WindowModal);
    clearsColumnWhenClosed(*sheet, model);
    return sheet;
}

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
    QPalette secondary = m_explanation->palette();
    secondary.setColor(QPalette::WindowText, GridColors::secondaryLabel(palette()));
    m_explanation->setPalette(secondary);
    stack->addWidget(m_explanation);

    auto* fieldRow = new QHBoxLayout();
    m_label = new QLabel(sqlite ? QStringLiteral("Value") : QStringLiteral("USING"), this);
    m_field = new QLineEdit(this);
    m_field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QString fallback = defaultExpression(m_column, dialect);
    m_field->setPlaceholderText(fallback);
    // Opens filled: the existing conversion, else the plain cast.
    m_field->setText(m_column.conversion.value_or(fallback));
    m_label->setBuddy(m_field);
    fieldRow->addWidget(m_label);
    fieldRow->addWidget(m_field, 1);
    stack->addLayout(fieldRow);

    auto* buttons = new QHBoxLayout();
    if (m_column.conversion) {
        m_remove = new QPushButton(QStringLiteral("Remove Conversion"), this);
        m_remove->setAutoDefault(false);
        buttons->addWidget(m_remove);
        connect(m_remove, &QPushButton::clicked, this, &ConversionSheet::removeConversion);
    }
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    m_set = new QPushButton(QStringLiteral("Set Conversion"), this);
    m_set->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_set);
    stack->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_set, &QPushButton::clicked, this, &ConversionSheet::setConversion);
    connect(m_field, &QLineEdit::returnPressed, this, &ConversionSheet::setConversion);

    clearsColumnWhenClosed(*this, model);
}

void ConversionSheet::setConversion() {
    if (m_model) {
        m_model->setConversion(m_column.id, kActionName, m_field->text().trimmed());
    }
    accept();
}

void ConversionSheet::removeConversion() {
    if (m_model) {
        m_model->setConversion(m_column.id, kActionName, QString());
    }
    accept();
}

} // namespace velto
