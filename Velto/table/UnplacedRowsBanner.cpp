/*
 * Lays out a symbol, a sentence and two link buttons, and keeps the wording in step with the
 * model's unplaced rows. Clicks go straight to the model; the banner changes only when
 * unplacedRowsChanged comes back and refresh runs.
 */
#include "Velto/table/UnplacedRowsBanner.h"

#include "Velto/table/TableBrowserModel.h"
#include "VeltoUI/pending/PendingStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace velto {

UnplacedRowsBanner::UnplacedRowsBanner(TableBrowserModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 9, 14, 9);
    layout->setSpacing(10);
    m_symbol = new QLabel(this);
    PendingStyle::setSymbol(*m_symbol, QStringLiteral("clock.arrow.circlepath"),
                            PendingStyle::orange());
    layout->addWidget(m_symbol);
    m_text = new QLabel(this);
    layout->addWidget(m_text, 1);
    // Starts without a title because the wording depends on the row count; refresh fills it in.
    m_show = PendingStyle::linkButton(
        QString(), QStringLiteral("Filter the table to the rows with unsaved changes"), this);
    layout->addWidget(m_show);
    m_discard = PendingStyle::linkButton(
        QStringLiteral("Discard"), QStringLiteral("Throw away the unsaved changes to these rows"),
        this);
    layout->addWidget(m_discard);
    connect(m_show, &QPushButton::clicked, this, [this] {
        // The pointer is weak, so a click after the model is destroyed does nothing.
        if (m_model) {
            m_model->showUnplacedRows();
        }
    });
    connect(m_discard, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->discardUnplacedRows();
        }
    });
    connect(&model, &TableBrowserModel::unplacedRowsChanged, this, &UnplacedRowsBanner::refresh);
    refresh();
}

UnplacedRowsBanner::~UnplacedRowsBanner() = default;

// Noun and verb both follow n: 1 gives "1 row … isn’t", while 3 and also 0 give "rows … aren’t".
QString UnplacedRowsBanner::text(qsizetype n) {
    return QString::number(n) + QStringLiteral(" row") +
           (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" with unsaved changes ") +
           (n == 1 ? QString::fromUtf8("isn’t") : QString::fromUtf8("aren’t")) +
           QStringLiteral(" on this page.");
}

void UnplacedRowsBanner::refresh() {
    // A destroyed model counts as zero rows. The banner doesn't hide itself at zero, so showing
    // and hiding stay with the host.
    const qsizetype n = m_model ? m_model->unplacedRows().size() : 0;
    m_text->setText(text(n));
    m_show->setText(QStringLiteral("Show ") +
                    (n == 1 ? QStringLiteral("It") : QStringLiteral("Them")));
}

void UnplacedRowsBanner::paintEvent(QPaintEvent*) {
    PendingStyle::paintCapsule(*this, 0.92);
}

} // namespace velto
