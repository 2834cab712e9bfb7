/*
 * Builds the failure view once, in the constructor, as one column: symbol, a reconnecting note
 * when needed, headline, details and a centred row of controls. The text comes from the error kept
 * in m_error, whose parts detailText() turns into lines. headline() and details() read back from
 * the labels, so they give what is shown. No method here changes the error or the reconnecting
 * state later, so a new state needs a new view.
 */
#include "VeltoUI/states/ErrorStateView.h"
#include "VeltoUI/style/Palette.h"

#include "ClientCore/ErrorLines.h"

#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

ErrorStateView::ErrorStateView(PGError error, bool isReconnecting, QString retryTitle,
                               std::function<void()> retry, std::optional<DatabaseEngine> engine,
                               QWidget* extra, QWidget* parent)
    : QWidget(parent), m_error(std::move(error)), m_isReconnecting(isReconnecting),
      m_engine(engine), m_extra(extra) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto* mark = new QLabel(this);
    mark->setAlignment(Qt::AlignCenter);
    // Drawn again readable when the appearance changes: the fixed red read at 2.97:1 on dark.
    showSymbol(*mark,
               isReconnecting ? QStringLiteral("arrow.clockwise")
                              : QStringLiteral("exclamationmark.triangle"),
               readableTint(isReconnecting ? QColor(0x8e, 0x8e, 0x93) : QColor(0xd7, 0x3a, 0x2f)),
               qRound(QFontInfo(font()).pixelSize() * 2.4));
    layout->addWidget(mark);

    if (isReconnecting) {
        auto* note = new QLabel(QStringLiteral("Reconnecting…"), this);
        note->setAlignment(Qt::AlignCenter);
        layout->addWidget(note);
    }
    // The argument was moved into m_error, so the text has to come from the member.
    m_headline = new QLabel(m_error.message, this);
    // Plain text keeps a message with angle brackets from being taken for rich text.
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setAlignment(Qt::AlignCenter);
    m_headline->setWordWrap(true);
    m_headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_headline->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_headline->setFont(bold);
    layout->addWidget(m_headline);

    m_details = new QLabel(detailText(m_error), this);
    m_details->setTextFormat(Qt::PlainText);
    m_details->setAlignment(Qt::AlignCenter);
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The secondary text colour of the appearance in force, not of the one it was made in.
    Palette::tint(*m_details, Palette::secondary(*this));
    // A hidden label takes no room in the layout, so an error without parts leaves no gap under
    // its headline.
    m_details->setVisible(!m_details->text().isEmpty());
    layout->addWidget(m_details);

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    // Paired with the stretch after the last control, this centres the row.
    row->addStretch(1);
    // Without a callback m_retry stays null, so users of retryButton() must check it.
    if (retry) {
        m_retry = new QPushButton(retryTitle, this);
        // A retry while the session reconnects would fail the same way.
        m_retry->setEnabled(!isReconnecting);
        // The callback is moved into the connection, so it can't be tested or called through
        // `retry` after this.
        connect(m_retry, &QPushButton::clicked, this, [retry = std::move(retry)] { retry(); });
        row->addWidget(m_retry);
    }
    if (m_extra) {
        m_extra->setParent(this);
        row->addWidget(m_extra);
    }
    row->addStretch(1);
    layout->addSpacing(4);
    layout->addLayout(row);
    layout->addStretch(1);
}

QString ErrorStateView::headline() const {
    return m_headline->text();
}

QString ErrorStateView::details() const {
    return m_details->text();
}

QString ErrorStateView::detailText(const PGError& error) {
    QStringList lines;
    for (const ErrorLines::Line& line : ErrorLines::lines(error)) {
        if (line.label.isEmpty()) {
            lines << line.value; // an engine's own code, named by its detail
        } else if (line.label == u"SQLSTATE") {
            // Put in front wherever it stands in the list: a hint followed by the code 25P02 still
            // gives "SQLSTATE 25P02" as the first line.
            lines.prepend(QStringLiteral("SQLSTATE ") + line.value);
        } else {
            lines << line.label.toUpper() + QStringLiteral(":  ") + line.value;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace velto
