/*
 * Builds a fixed-size dialog that previews a request and lets the user copy its body. The
 * constructor creates an empty head box, a body view and a footer label, then calls refresh(),
 * which fills all three from the model and can be called again later. Head labels are rebuilt only
 * when their text differs from what is shown, while the body and footer are set on each refresh.
 * The model is held through a guarded pointer, so once it is gone refresh() does nothing and the
 * last content stays.
 */
#include "Velto/assistant/PayloadSheet.h"

#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantStyle.h"
#include "VeltoCore/assistant/ClaudeAPI.h"
#include "VeltoCore/assistant/ClaudeClient.h"
#include "VeltoUI/editor/ReadOnlyTextView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

// The order of this list is the order of the labels. refresh() compares it whole with what is
// shown, so a change to the address, a header or the masked key rebuilds them.
QStringList PayloadSheet::headLines(const AssistantModel& model) {
    const AssistantSettings& settings = model.settings();
    QStringList lines{
        QStringLiteral("POST ") +
        ClaudeClient::endpoint(settings.baseURL(), QStringLiteral("v1/messages")).toString()};
    for (const auto& [name, value] : ClaudeAPI::headers()) {
        lines << name + QStringLiteral(": ") + value;
    }
    // With no masked key the line still appears, as "x-api-key: (your key)".
    lines << QStringLiteral("x-api-key: ") +
                 settings.maskedKey().value_or(QStringLiteral("(your key)"));
    return lines;
}

QString PayloadSheet::byteCount(qint64 bytes) {
    // Handled apart because the locale's formatter would give zero in bytes, not KB.
    if (bytes == 0) {
        return QStringLiteral("Zero KB");
    }
    // SI units step by 1000 with one decimal: 12345 bytes gives "12.3 kB" in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

PayloadSheet::PayloadSheet(AssistantModel& model, QWidget* parent)
    : QDialog(parent), m_model(&model) {
    setWindowTitle(QStringLiteral("Exactly what will be sent"));
    setFixedSize(760, 600);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Exactly what will be sent"), this);
    title->setFont(Typography::title3(*this));
    header->addWidget(title);
    auto* note = new QLabel(
        QStringLiteral("Velto sends this body as-is, with your key in the x-api-key header. The "
                       "schema describes tables, columns, types, keys and indexes; no rows from "
                       "your database are included."),
        this);
    note->setWordWrap(true);
    Palette::tint(*note, Palette::secondary(*this));
    header->addWidget(note);
    column->addLayout(header);

    m_headBox = new QWidget(this);
    auto* head = new QVBoxLayout(m_headBox);
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(2);
    column->addWidget(m_headBox);

    m_body = new ReadOnlyTextView(QString(), this);
    m_body->setAccessibleName(QStringLiteral("Request"));
    m_body->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128,128,128,0.35); "
                       "border-radius: 10px; }"));
    column->addWidget(m_body, 1);

    auto* footer = new QHBoxLayout;
    m_footer = new QLabel(this);
    m_footer->setFont(Typography::caption(*this));
    Palette::tint(*m_footer, Palette::secondary(*this));
    m_footer->setTextFormat(Qt::PlainText);
    footer->addWidget(m_footer, 1);
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    // Dialog buttons are auto-default unless told otherwise; off here, so focus on Copy does not
    // take the default role from Done.
    copy->setAutoDefault(false);
    // Takes the text from the view at the time of the click, so it copies what is on show even if
    // the model has changed since the last refresh().
    connect(copy, &QPushButton::clicked, this, [this] { copyToPasteboard(m_body->text()); });
    footer->addWidget(copy);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    column->addLayout(footer);
    // Must come last: refresh() writes to the head box's layout, the body view and the footer
    // without checking that they exist.
    refresh();
}

QStringList PayloadSheet::shownHead() const {
    QStringList lines;
    for (const QLabel* label : m_head) {
        lines << label->text();
    }
    return lines;
}

void PayloadSheet::refresh() {
    if (!m_model) {
        return;
    }
    const QStringList lines = headLines(*m_model);
    // On the first call nothing is shown yet, so the lists differ and the labels are built. Later
    // calls with equal lines keep the labels, and with them any text selected in one.
    if (lines != shownHead()) {
        // Deleting a label also takes it out of the layout. The list must be cleared straight
        // after, since shownHead() dereferences each pointer in it.
        qDeleteAll(m_head);
        m_head.clear();
        const QFont mono = Typography::monospaced(*this, 0.85);
        for (const QString& line : lines) {
            auto* label = new QLabel(line, m_headBox);
            label->setTextFormat(Qt::PlainText);
            label->setFont(mono);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            Palette::tint(*label, Palette::secondary(*this));
            m_headBox->layout()->addWidget(label);
            m_head << label;
        }
    }
    // Computed once for the view, the size and Copy alike.
    const QString body = m_model->payloadText();
    m_body->setText(body);
    // The size is counted in UTF-8 bytes, not characters: an "é" adds two.
    const QString line =
        byteCount(body.toUtf8().size()) + QStringLiteral(" · ") + m_model->summary();
    m_footer->setText(m_footer->fontMetrics().elidedText(line, Qt::ElideRight, 560));
    m_footer->setToolTip(line);
}

} // namespace velto
