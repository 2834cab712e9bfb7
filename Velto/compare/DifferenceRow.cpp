#include "Velto/compare/DifferenceRow.h"

#include "Velto/compare/CompareStyle.h"
#include "Velto/compare/SchemaCompareModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velto {

namespace {

/// A one-line label that shortens its text in the middle.
class MiddleElidedLabel : public QLabel {
public:
    MiddleElidedLabel(QString text, QWidget* parent) : QLabel(parent), m_full(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(QString());
        setText(m_full);
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString m_full;
};

} // namespace

DifferenceRow::DifferenceRow(SchemaDifference difference, std::shared_ptr<SchemaCompareModel> model,
                             std::optional<QString> title, QWidget* parent)
    : QWidget(parent), m_difference(std::move(difference)), m_model(std::move(model)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(8);
    m_check = new QCheckBox(this);
    m_check->setAccessibleName(m_difference.name);
    row->addWidget(m_check);
    row->addWidget(CompareStyle::changeSymbol(m_difference.change, this));

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(4);
    if (m_difference.parent) {
        auto* kind = new QLabel(velto::title(m_difference.kind).toLower(), this);
        kind->setObjectName(QStringLiteral("kind"));
        CompareStyle::tint(*kind, CompareStyle::secondary(*this));
        nameLine->addWidget(kind);
    }
    auto* name = new MiddleElidedLabel(title.value_or(m_difference.name), this);
    name->setObjectName(QStringLiteral("name"));
    nameLine->addWidget(name, 1);
    column->addLayout(nameLine);
    if (!m_difference.details.isEmpty()) {
        auto* detail = new QLabel(m_difference.details.first(), this);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setTextFormat(Qt::PlainText);
        detail->setFont(CompareStyle::font(*this, 0.85));
        CompareStyle::tint(*detail, CompareStyle::secondary(*this));
        column->addWidget(detail);
    }
    row->addLayout(column, 1);
    row->addSpacing(4);
    if (auto* badge = CompareStyle::riskBadge(m_difference.risk, this)) {
        row->addWidget(badge);
    }
    if (!m_difference.details.isEmpty()) {
        setToolTip(m_difference.details.join(u'\n'));
    }
    refreshIncluded();
    connect(m_check, &QCheckBox::clicked, this,
            [this](bool on) { m_model->setIncluded({m_difference.id}, on); });
}

void DifferenceRow::refreshIncluded() {
    const bool on = m_model->included().contains(m_difference.id);
    if (m_check->isChecked() != on) {
        m_check->setChecked(on);
    }
}

} // namespace velto
