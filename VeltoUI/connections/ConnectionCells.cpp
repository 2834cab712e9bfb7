/*
 * Builds and paints the rows of the connection list: a connection with its tile, tag, subtitle and
 * last use, a folder whose name can be edited in place, and a section header. Connection and
 * folder rows are filled through configure(). Their colours come from the widget's palette, which
 * the list changes for a selected row, so a palette change makes them compute colours and redraw
 * glyphs again. The tag and the subtitle paint themselves and take their colours at paint time.
 */
#include "VeltoUI/connections/ConnectionCells.h"

#include "VeltoCore/valuetext/RelativeDateText.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/RowColours.h"
#include "VeltoUI/style/Typography.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velto {

namespace {

// Relative to the application's font, so small texts follow the user's size: 10 points give 8.5.
qreal smallFontSize() {
    return QApplication::font().pointSizeF() - 1.5;
}

// A glyph drawn at twice its size in points, so its edges stay sharp on scaled screens.
template <typename Draw>
QPixmap glyph(QSize points, Draw draw) {
    constexpr qreal scale = 2.0;
    // A 12 by 14 glyph gets 24 by 28 pixels. With the device pixel ratio set, the painter still
    // counts in points, so the drawing code below needs no scaling.
    QPixmap pixmap(points * scale);
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap has undefined content; without the fill, the parts not drawn on could show
    // anything.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    return pixmap;
}

QPixmap lockGlyph(const QColor& color) {
    return glyph(QSize(12, 14), [&](QPainter& p) {
        QPen shackle(color, 1.6);
        p.setPen(shackle);
        // Qt counts angles in sixteenths of a degree from three o'clock, so this is the upper half
        // of the ellipse. It ends at (3, 5) and (9, 5), where the two lines carry on down into the
        // body.
        p.drawArc(QRectF(3, 1.5, 6, 7), 0, 180 * 16);
        p.drawLine(QPointF(3, 5), QPointF(3, 7));
        p.drawLine(QPointF(9, 5), QPointF(9, 7));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(1.5, 6.5, 9, 7), 1.5, 1.5);
    });
}

// A folder drawn here rather than the style's icon: the style looks it up in the icon theme,
// which walks the theme folders on disk while the first window is being built.
QPixmap folderGlyph(const QColor& color) {
    return glyph(QSize(16, 16), [&](QPainter& p) {
        QPainterPath back;
        back.moveTo(1.5, 4);
        back.quadTo(1.5, 2.5, 3, 2.5);
        back.lineTo(6, 2.5);
        back.lineTo(7.5, 4);
        back.lineTo(13, 4);
        back.quadTo(14.5, 4, 14.5, 5.5);
        back.lineTo(14.5, 12);
        back.quadTo(14.5, 13.5, 13, 13.5);
        back.lineTo(3, 13.5);
        back.quadTo(1.5, 13.5, 1.5, 12);
        back.closeSubpath();
        // The darker back, with its tab, is drawn first; the front then covers it from y = 5.5
        // down and leaves a dark strip showing above.
        p.fillPath(back, color.darker(130));
        QPainterPath front;
        front.addRoundedRect(QRectF(1.5, 5.5, 13, 8), 1.5, 1.5);
        p.fillPath(front, color);
    });
}

QPixmap warningGlyph(const QColor& color) {
    return glyph(QSize(14, 13), [&](QPainter& p) {
        QPainterPath triangle;
        triangle.moveTo(7, 0.5);
        triangle.lineTo(13.5, 12.5);
        triangle.lineTo(0.5, 12.5);
        triangle.closeSubpath();
        p.fillPath(triangle, color);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 4.5), QPointF(7, 8.2));
        // The round cap of the pen turns this single point into the dot of the exclamation mark.
        p.drawPoint(QPointF(7, 10.6));
    });
}

// The starting colour only: applyColours() adapts it to the row's fill before it is drawn.
const QColor kSystemOrange(255, 149, 0);

} // namespace

// ---- BadgeView ----

BadgeView::BadgeView(QWidget* parent, qreal radius) : QWidget(parent), m_radius(radius) {
    QFont f = font();
    f.setPointSizeF(7.0); // 9 points on a Mac reads like 7 here
    f.setWeight(QFont::Black);
    setFont(f);
    // Fixed both ways, so a layout gives the tag exactly its sizeHint() and never stretches it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The width depends on the text, so the layout has to be told as well as the paint system.
void BadgeView::apply(const QString& text, const QColor& color) {
    m_text = text;
    m_color = color;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize BadgeView::sizeHint() const {
    const QFontMetrics metrics(font());
    // Ten more than the text: the five points on either side that drawnTexts() takes off again.
    return {metrics.horizontalAdvance(m_text) + 10, metrics.height() + 3};
}

namespace {

QColor badgeFill(const QColor& color) {
    return Palette::withAlpha(color, 0.16);
}

} // namespace

// The one source for the text's place and colour; paintEvent() draws from it, so what is reported
// here is what is on screen. The tag's fill is translucent, so the text colour is chosen against
// that fill laid over the row's colour, not against the fill alone.
QList<DrawnText> BadgeView::drawnTexts() const {
    // On the row's fill: the selection's on a selected row, whose palette the list sets.
    const QColor background = Palette::over(badgeFill(m_color), palette().color(QPalette::Window));
    return {DrawnText{m_text, m_text, rect().adjusted(5, 0, -5, 0), font(),
                      RowColours::text(m_color, background), background, false, false}};
}

void BadgeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(badgeFill(m_color));
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    // Taken at paint time: the tag follows a change of appearance on its own.
    const DrawnText text = drawnTexts().first();
    p.setPen(text.colour);
    p.drawText(text.rect, Qt::AlignCenter, m_text);
}

// ---- SubtitleLabel ----

SubtitleLabel::SubtitleLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QFont SubtitleLabel::engineFont() const {
    QFont f = QApplication::font();
    f.setPointSizeF(smallFontSize() - 0.5);
    f.setWeight(QFont::Medium);
    return f;
}

QFont SubtitleLabel::summaryFont() const {
    return Typography::monospaced(smallFontSize() - 0.5);
}

// Stores the parts and asks for a new layout and paint; cutting to the width is left to
// paintEvent(), where the width is known.
void SubtitleLabel::set(const QString& engine, const QString& summary, bool highlighted) {
    m_engine = engine;
    m_summary = summary;
    m_highlighted = highlighted;
    updateGeometry();
    update();
}

// The width at which nothing is cut: the engine name and two spaces in its own font, then the
// summary in the monospaced one. The taller font sets the height.
QSize SubtitleLabel::sizeHint() const {
    const QFontMetrics e(engineFont());
    const QFontMetrics s(summaryFont());
    return {e.horizontalAdvance(m_engine + QStringLiteral("  ")) + s.horizontalAdvance(m_summary),
            qMax(e.height(), s.height())};
}

// A width of zero lets the layout squeeze the line below its hint, and paintEvent() then shortens
// the text. The height can't shrink.
QSize SubtitleLabel::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void SubtitleLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The row's colours are this widget's palette (the selection's as its row takes them): the
    // highlight's text whole, else the faint texts made readable on the row's fill.
    const QColor selected = palette().color(QPalette::WindowText);
    const QColor window = palette().color(QPalette::Window);
    const QColor engine = Palette::readable(Palette::secondary(palette()), window);
    const QColor summary = Palette::readable(Palette::tertiary(palette()), window);
    const QFontMetrics e(engineFont());
    const QFontMetrics s(summaryFont());
    const QString head = m_engine + QStringLiteral("  ");
    // The whole line is cut in the middle: the engine name gives way only once the summary
    // is down to its ellipsis.
    const int headWidth = e.horizontalAdvance(head);
    // What is left for the summary: a width of 200 with a head of 60 leaves 140.
    const int room = width() - headWidth;
    p.setFont(engineFont());
    p.setPen(m_highlighted ? selected : engine);
    // Not even an ellipsis of the summary would fit with room to spare, so both parts become one
    // string in the engine's font, shortened to the full width.
    if (room <= s.horizontalAdvance(QStringLiteral("…"))) {
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   e.elidedText(head + m_summary, Qt::ElideMiddle, width()));
        return;
    }
    p.drawText(QRect(0, 0, headWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, head);
    p.setFont(summaryFont());
    p.setPen(m_highlighted ? selected : summary);
    p.drawText(QRect(headWidth, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
               s.elidedText(m_summary, Qt::ElideMiddle, room));
}

// ---- ConnectionCell ----

ConnectionCell::ConnectionCell(QWidget* parent) : QWidget(parent) {
    m_tile = new QLabel;
    m_tile->setFixedSize(40, 40);
    m_tile->setAlignment(Qt::AlignCenter);
    // The engine's tile says what the subtitle says: a picture, not a symbol to read.
    m_tile->setProperty("decorative", true);
    m_tile->setAccessibleName(QString());

    m_title = new ElidedLabel(Qt::ElideRight);
    QFont titleFont = QApplication::font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_badge = new BadgeView;
    m_subtitle = new SubtitleLabel;

    m_lock = new QLabel;
    m_lock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_lastUsed = new QLabel;
    QFont small = QApplication::font();
    small.setPointSizeF(smallFontSize());
    m_lastUsed->setFont(small);
    m_lastUsed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(7);
    nameLine->addWidget(m_title);
    nameLine->addWidget(m_badge, 0, Qt::AlignVCenter);
    // Takes the spare width, so the tag stays right behind the title and isn't pushed to the far
    // end.
    nameLine->addStretch(1);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // This stretch and its twin below the subtitle keep the two lines in the middle of the row's
    // height.
    column->addStretch(1);
    column->addLayout(nameLine);
    column->addWidget(m_subtitle);
    column->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 10, 0);
    row->setSpacing(10);
    row->addWidget(m_tile);
    row->addSpacing(2); // 12 after the tile
    row->addLayout(column, 1);
    row->addWidget(m_lock, 0, Qt::AlignVCenter);
    row->addWidget(m_lastUsed, 0, Qt::AlignVCenter);
}

QString ConnectionCell::engineName(const ConnectionProfile& profile) {
    return profile.engine().displayName();
}

// Fills the whole row from a profile and may be called again for another one: whatever depends on
// the profile, the visibility of the optional parts included, is set on each call.
void ConnectionCell::configure(const ConnectionProfile& profile, const QDateTime& now) {
    // Must come before applyColours() and refreshSubtitle(), which do nothing without a profile.
    m_profile = profile;
    const DatabaseEngine engine = profile.engine();
    const QPixmap tile = EngineTile::image(engine, profile.color, 34);
    m_tile->setPixmap(tile);
    m_title->setText(profile.displayName());

    applyColours();
    // One label serves two signs. For SQLite it warns that the file is missing; for the servers it
    // shows a lock. applyColours() chooses the picture by the same test on the engine, so the two
    // must stay in step.
    if (engine == DatabaseEngine::sqlite) {
        // A profile without a path counts as missing. The disk is asked at each configure(), so
        // the sign is as fresh as the last call.
        const bool missing = !profile.filePath || !QFileInfo::exists(*profile.filePath);
        m_lock->setAccessibleName(QStringLiteral("File not found"));
        m_lock->setToolTip(QStringLiteral("The database file isn’t there any more"));
        m_lock->setVisible(missing);
    } else {
        m_lock->setAccessibleName(QStringLiteral("Verified TLS"));
        m_lock->setToolTip(QStringLiteral("TLS with certificate verification"));
        // Only the two modes that check the certificate earn the lock; the tooltip promises just
        // that.
        m_lock->setVisible(profile.sslMode == ConnectionProfile::SSLMode::verifyCA ||
                           profile.sslMode == ConnectionProfile::SSLMode::verifyFull);
    }
    m_lastUsed->setText(profile.lastConnectedAt ? relativeDateText(*profile.lastConnectedAt, now)
                                                : QString());
    m_lastUsed->setVisible(profile.lastConnectedAt.has_value());

    refreshSubtitle();

    QString tip = engineName(profile) + QStringLiteral(" · ") + profile.subtitle();
    if (profile.lastConnectedAt) {
        tip += lastConnectedLine(*profile.lastConnectedAt);
    }
    setToolTip(tip);

    // What a screen reader says for the row, in reading order; the environment is left out when
    // there is none, as its tag is hidden then.
    QStringList spoken{profile.displayName(), engineName(profile)};
    if (profile.environment != ConnectionEnvironment::none) {
        spoken << profile.environment.title();
    }
    spoken << profile.subtitle();
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

// Holds what depends on the palette, so that configure() and a palette change share it. Before the
// first configure() there is no profile and nothing to colour.
void ConnectionCell::applyColours() {
    if (!m_profile) {
        return;
    }
    const EnvironmentStyle style =
        environmentStyle(m_profile->environment, Palette::secondary(palette()));
    m_badge->apply(style.text, style.color);
    m_badge->setVisible(m_profile->environment != ConnectionEnvironment::none);
    // The row's fill (the selection's on a selected row, as the list sets this palette).
    const QColor window = palette().color(QPalette::Window);
    // Symbols at 3:1 at least against the row, as graphics need.
    m_lock->setPixmap(
        m_profile->engine() == DatabaseEngine::sqlite
            ? warningGlyph(Palette::readable(kSystemOrange, window, 3.0))
            : lockGlyph(Palette::readable(Palette::tertiary(palette()), window, 3.5)));
    Palette::tint(*m_lastUsed, Palette::tertiary(palette()));
    refreshSubtitle();
}

// The list marks a selected row by giving it another palette. The lock and warning are pixmaps
// with their colour baked in, so they have to be drawn again.
void ConnectionCell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
}

// Only the subtitle needs the flag, to drop its fainter colours; the other parts follow the
// palette.
void ConnectionCell::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    refreshSubtitle();
}

void ConnectionCell::refreshSubtitle() {
    if (!m_profile) {
        return;
    }
    m_subtitle->set(engineName(*m_profile), m_profile->subtitle(), m_highlighted);
    // The row's text colour: the selection's on a selected row (the palette the list gives it).
    m_title->setColor(palette().color(QPalette::WindowText));
}

// Falls back to the short date and time of the locale when no relative text can be made, so the
// caller always has something to show.
QString ConnectionCell::relativeDateText(const QDateTime& date, const QDateTime& now,
                                         bool wideUnits) {
    return RelativeDateText::text(date, now,
                                  wideUnits ? RelativeDateText::Style::longUnits
                                            : RelativeDateText::Style::shortUnits)
        .value_or(QLocale().toString(date, QLocale::ShortFormat));
}

QString ConnectionCell::lastConnectedLine(const QDateTime& date) {
    const QLocale locale;
    // Starts with a line break because it is appended to a tooltip that already has a first line.
    return QStringLiteral("\nLast connected ") +
           locale.toString(date.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(date.time(), QLocale::ShortFormat);
}

// ---- ConnectionFolderCell ----

ConnectionFolderCell::ConnectionFolderCell(QWidget* parent) : QWidget(parent) {
    m_symbol = new QLabel;
    m_symbol->setFixedWidth(18);
    m_symbol->setPixmap(folderGlyph(symbolColour()));

    m_name = new QLineEdit;
    QFont nameFont = QApplication::font();
    nameFont.setWeight(QFont::Medium);
    m_name->setFont(nameFont);
    m_name->setFrame(false);
    m_name->setAccessibleName(QStringLiteral("Folder name"));
    // A read-only line edit without a frame stands in for a label, so the name can be edited in
    // place without swapping widgets.
    m_name->setReadOnly(true);
    m_name->setFocusPolicy(Qt::NoFocus);
    // The list takes the clicks (selection, drags) until the name is being edited.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette namePalette = m_name->palette();
    namePalette.setColor(QPalette::Base, Qt::transparent);
    m_name->setPalette(namePalette);
    // Lets this cell see the keys and the loss of focus before the line edit does.
    m_name->installEventFilter(this);

    m_count = new QLabel;
    m_count->setFont(Typography::monospaced(smallFontSize()));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Palette::tint(*m_count, Palette::tertiary(palette()));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 8, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol);
    row->addWidget(m_name, 1);
    row->addWidget(m_count);
}

void ConnectionFolderCell::configure(const ConnectionFolder& folder, int count) {
    m_folderID = folder.id;
    // Kept apart from the field's text, as Escape puts it back after the user has typed.
    m_originalName = folder.name;
    m_name->setText(folder.name);
    m_count->setText(QLocale().toString(count));
    // The count is spoken with its noun: "1 connection", but "0 connections" and "2 connections".
    setAccessibleName(folder.name + QStringLiteral(", folder, ") + QString::number(count) +
                      QStringLiteral(" connection") +
                      (count == 1 ? QString() : QStringLiteral("s")));
}

// Changes the text shown and not m_originalName, so a later Escape still returns to the name from
// configure().
void ConnectionFolderCell::showName(const QString& name) {
    m_name->setText(name);
}

// Turns the label into a field and keeps the callback. A stored callback is also the sign that
// editing is on, so ended must not be empty: endEditing() and the event filter would then do
// nothing.
void ConnectionFolderCell::beginEditing(std::function<void(const QString&)> ended) {
    m_ended = std::move(ended);
    m_name->setReadOnly(false);
    m_name->setFrame(true);
    m_name->setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_name->setFocus(Qt::OtherFocusReason);
    m_name->selectAll();
}

// The single way out of editing, for Return, Tab, Escape and loss of focus alike. Without a
// callback stored it returns at once, so a second call is harmless.
void ConnectionFolderCell::endEditing() {
    if (!m_ended) {
        return;
    }
    // The callback is taken out and the member cleared before anything else changes. If a later
    // step or the callback itself takes the focus away, the event filter finds editing over and
    // the callback runs once.
    auto ended = std::move(m_ended);
    // A moved-from std::function may still hold something, so it is emptied explicitly.
    m_ended = nullptr;
    m_name->setReadOnly(true);
    m_name->setFrame(false);
    m_name->setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->deselect();
    // Called last, when the row is a plain label again, with the text as it stands in the field.
    ended(m_name->text());
}

bool ConnectionFolderCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_name && m_ended) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                // Restored before ending, so the callback gets the old name and needs no separate
                // signal for a cancel.
                m_name->setText(m_originalName);
                endEditing();
                return true;
            }
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab) {
                endEditing();
                // The key is used up here; passed on, Tab would also move the focus.
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Not swallowed, unlike the keys: the line edit needs the event too, to stop its
            // cursor.
            endEditing();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConnectionFolderCell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The folder's colour is part of the pixmap, so a new palette needs a new drawing.
        m_symbol->setPixmap(folderGlyph(symbolColour()));
    }
}

QColor ConnectionFolderCell::symbolColour() const {
    // The accent, at 3.5:1 on the row's fill: on a selected row the fill is the accent.
    return Palette::readable(palette().color(QPalette::Highlight),
                             palette().color(QPalette::Window), 3.5);
}

// ---- ConnectionHeaderCell ----

ConnectionHeaderCell::ConnectionHeaderCell(const QString& title, QWidget* parent)
    : QWidget(parent) {
    m_title = new QLabel(title);
    QFont f = QApplication::font();
    f.setPointSizeF(smallFontSize());
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    Palette::tint(*m_title, Palette::secondary(palette()));
    auto* row = new QHBoxLayout(this);
    // The same left margin as a folder row's, so the title and the folder symbols begin at the
    // same distance from the edge.
    row->setContentsMargins(2, 0, 0, 0);
    row->addWidget(m_title);
}

} // namespace velto
