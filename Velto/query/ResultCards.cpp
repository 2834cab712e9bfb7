/*
 * Builds each card once, in its constructor, from shared helpers: styledLabel and symbolLabel make
 * the labels, and scrollingColumn gives the error card and the notice list a body that scrolls.
 * Colours are taken from the palette while a card is being built. Centred cards put a stretch
 * before and after their content, while the scrolling ones put one only at the end, which keeps
 * their content at the top. The text accessors read the labels back, so the labels hold the only
 * copy of the text, and clicks on the error card leave through the callbacks it was given.
 */
#include "Velto/query/ResultCards.h"

#include "ClientCore/ErrorLines.h"

#include "VeltoUI/pending/PendingStyle.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto {

QColor markColour(QueryViewTexts::MarkColour colour, const QPalette& palette) {
    using MarkColour = QueryViewTexts::MarkColour;
    switch (colour) {
    // The marks are text: each tint is made readable on the window colour.
    case MarkColour::green:
        return Palette::readable(QColor(0x28, 0xa7, 0x45), palette.color(QPalette::Window));
    case MarkColour::red:
        return Palette::readable(QColor(0xd7, 0x3a, 0x2f), palette.color(QPalette::Window));
    case MarkColour::orange:
        return Palette::readable(QColor(0xe8, 0x8a, 0x00), palette.color(QPalette::Window));
    case MarkColour::tertiary:
        return Palette::tertiary(palette);
    case MarkColour::system:
        return palette.color(QPalette::WindowText);
    }
    // Reached only for a value outside the listed enumerators; it gives the same colour as system.
    return palette.color(QPalette::WindowText);
}

void paintCapsule(QWidget& widget, qreal opacity) {
    PendingStyle::paintCapsule(widget, opacity);
}

namespace {

/// A frameless scroll area filling `owner`, with a column of `margins` inside; the keys stop
/// at it to scroll it, and a reader calls it `name`.
QVBoxLayout* scrollingColumn(QWidget* owner, const QMargins& margins, int spacing,
                             QWidget** content, const QString& name) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setAccessibleName(name);
    // The content follows the width of the viewport, which is what lets word-wrapped labels break
    // their lines instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    *content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(*content);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    // QScrollArea needs the content's layout to be in place before setWidget, otherwise the
    // content may not become visible. The caller can still add rows afterwards through the
    // returned layout.
    scroll->setWidget(*content);
    return layout;
}

QLabel* styledLabel(const QString& text, QWidget* parent, qreal scale = 1.0, bool bold = false,
                    std::optional<QColor> colour = std::nullopt, bool mono = false) {
    auto* label = new QLabel(text, parent);
    const QFont::Weight weight = bold ? QFont::Bold : QFont::Normal;
    // The font is derived from the label itself, so scale is relative to the font the label
    // already has: 1.3 means 30 percent larger than that.
    label->setFont(mono ? Typography::monospaced(*label, scale, weight)
                        : Typography::scaled(*label, scale, weight));
    // Without a colour the label keeps the text colour of its palette.
    if (colour) {
        Palette::tint(*label, *colour);
    }
    return label;
}

// A symbol drawn `scale` times the text's size.
QLabel* symbolLabel(const QString& symbol, QWidget* parent, qreal scale, const QColor& tint) {
    auto* label = new QLabel(parent);
    // The size comes from QFontInfo because QFont::pixelSize is -1 for a font set in points, while
    // QFontInfo reports the size really used. At 13 pixels and a scale of 2.6 the symbol is 33.8,
    // rounded to 34 pixels.
    showSymbol(*label, symbol, readableTint(tint),
               qRound(QFontInfo(label->font()).pixelSize() * scale));
    return label;
}

} // namespace

EmptyStateCard::EmptyStateCard(const QString& title, const QString& symbol, const QString& message,
                               QColor tint, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    // This stretch and its equal at the end share the spare height, which centres the content
    // vertically.
    layout->addStretch(1);
    auto* mark = symbolLabel(symbol, this, 2.6, tint);
    mark->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark);
    m_title = styledLabel(title, this, 1.3, true);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    m_message = styledLabel(message, this, 1.0, false, Palette::secondary(*this));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    layout->addStretch(1);
}

QString EmptyStateCard::title() const {
    return m_title->text();
}

QString EmptyStateCard::message() const {
    return m_message->text();
}

CommandResultCard::CommandResultCard(const StatementRun& run, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto* mark = symbolLabel(QStringLiteral("checkmark.circle.fill"), this, 2.8,
                             markColour(QueryViewTexts::MarkColour::green, palette()));
    mark->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark);
    auto* title =
        styledLabel(QueryViewTexts::commandTitle(run.command()), this, 1.3, true, {}, true);
    // The object names are how title() and affected() find their labels again, since the card
    // keeps no pointers to them. Renaming one here means renaming it there too.
    title->setObjectName(QStringLiteral("commandTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    // The line is created only when there is a text for this command, so a missing label is a
    // normal state that affected() has to handle.
    if (auto affected = QueryViewTexts::affectedText(run.command(), run.classification())) {
        auto* line = styledLabel(*affected, this, 1.0, false, Palette::secondary(*this));
        line->setObjectName(QStringLiteral("affected"));
        line->setAlignment(Qt::AlignCenter);
        layout->addWidget(line);
    }
    // The duration is read only from a status of kind done; in any other state the card leaves the
    // elapsed line out.
    if (run.status().kind == StatementRun::Status::Kind::done) {
        auto* elapsed = styledLabel(QueryViewTexts::formatElapsed(run.status().duration), this, 1.0,
                                    false, Palette::tertiary(*this));
        elapsed->setAlignment(Qt::AlignCenter);
        layout->addWidget(elapsed);
    }
    layout->addStretch(1);
}

QString CommandResultCard::title() const {
    // The constructor creates this label on every path, so the search result is used without a
    // null test, unlike in affected().
    return findChild<QLabel*>(QStringLiteral("commandTitle"))->text();
}

QString CommandResultCard::affected() const {
    auto* line = findChild<QLabel*>(QStringLiteral("affected"));
    return line ? line->text() : QString();
}

ErrorCard::ErrorCard(const PGError& error, DatabaseEngine engine,
                     std::optional<QueryEditorModel::ErrorLocation> location,
                     std::function<void(TextRange)> jump, std::function<void()> fix,
                     QWidget* parent)
    : QWidget(parent) {
    QWidget* content = nullptr;
    QVBoxLayout* layout =
        scrollingColumn(this, {24, 20, 24, 20}, 8, &content, QStringLiteral("Error"));

    // Added without an alignment, so the mark keeps to the leading edge with the text below it
    // instead of being centred as on the other cards.
    auto* mark = symbolLabel(QStringLiteral("xmark.octagon.fill"), content, 2.2,
                             markColour(QueryViewTexts::MarkColour::red, palette()));
    layout->addWidget(mark);
    Q_UNUSED(engine); // the explanations per engine belong to the shared error view
    auto* message = styledLabel(error.message, content, 1.15, true, {}, true);
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setWordWrap(true);
    // Selectable so that the message can be copied from the card.
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
    auto addLine = [&](const QString& prefix, const std::optional<QString>& value) {
        // A missing value and an empty one are treated alike: neither leaves a line with a bare
        // prefix.
        if (value && !value->isEmpty()) {
            auto* line =
                styledLabel(prefix + *value, content, 0.95, false, Palette::secondary(*this));
            line->setWordWrap(true);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(line);
        }
    };
    // Detail, hint, then the code; an engine's own code is named by its detail alone.
    std::optional<QString> code;
    for (const ErrorLines::Line& line : ErrorLines::lines(error)) {
        if (line.label == u"SQLSTATE") {
            // The code is held back until the loop is done, so it comes last wherever it stood
            // among the lines. If there is none, code stays empty and addLine adds nothing.
            code = line.value;
        } else {
            // A line with a label reads "label: value"; one without a label shows its value alone.
            addLine(line.label.isEmpty() ? QString() : line.label + QStringLiteral(": "),
                    line.value);
        }
    }
    addLine(QStringLiteral("SQLSTATE "), code);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    if (location) {
        m_location = new QPushButton(
            QueryViewTexts::errorLocationTitle(location->line, location->column), content);
        m_location->setFlat(true);
        m_location->setCursor(Qt::PointingHandCursor);
        m_location->setToolTip(QStringLiteral("Select it in the editor"));
        Palette::tintAsLink(*m_location);
        // Only the range is copied for the click handler, because location is a constructor
        // parameter and is gone by the time of a click.
        const TextRange range = location->range;
        // The button is also the context object, so the connection ends with it. An empty jump
        // callback makes the click do nothing.
        QObject::connect(m_location, &QPushButton::clicked, m_location,
                         [jump, range] { jump ? jump(range) : void(); });
        buttons->addWidget(m_location);
    }
    m_fix = new QPushButton(SymbolIcon::icon(QStringLiteral("sparkles")),
                            QStringLiteral("Fix with Claude"), content);
    m_fix->setToolTip(QStringLiteral("Ask Claude why this failed and for a corrected statement"));
    // The button is shown even without a callback, but disabled, so the row of buttons looks the
    // same in both cases.
    m_fix->setEnabled(static_cast<bool>(fix));
    QObject::connect(m_fix, &QPushButton::clicked, m_fix, [fix] { fix ? fix() : void(); });
    buttons->addWidget(m_fix);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

NoticeList::NoticeList(const QList<PGNotice>& notices, QWidget* parent) : QWidget(parent) {
    QWidget* content = nullptr;
    QVBoxLayout* layout =
        scrollingColumn(this, {10, 6, 10, 6}, 4, &content, QStringLiteral("Notices"));
    for (const PGNotice& notice : notices) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        const bool warning = QueryViewTexts::isWarningSeverity(notice.severity);
        auto* severity =
            styledLabel(notice.severity, content, 0.85, true,
                        warning ? markColour(QueryViewTexts::MarkColour::orange, palette())
                                : Palette::secondary(*this));
        // Aligned to the top so that the severity stays beside the first line of a message that
        // wraps.
        row->addWidget(severity, 0, Qt::AlignTop);
        auto* message = styledLabel(notice.message, content, 0.95, false, {}, true);
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The stretch factor gives the message all the width the severity label leaves.
        row->addWidget(message, 1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    // The list takes at most 120 in height; longer lists scroll inside the column.
    setMaximumHeight(120);
}

} // namespace velto
