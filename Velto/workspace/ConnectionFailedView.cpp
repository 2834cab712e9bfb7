/*
 * Builds the failure card once, in the constructor, from the error and the profile; what kind of
 * failure it is decides which widgets exist at all. Widgets that do not apply stay null, so the
 * later methods test the pointers before use. Colours baked into pixmaps or into the message's
 * fill are set in one separate step, which runs at the end of construction and again on each
 * palette change. User actions leave through the functions held in `m_actions`, apart from copying
 * and the desktop fallback for links.
 */
#include "Velto/workspace/ConnectionFailedView.h"

#include "Velto/workspace/ConnectionFailure.h"
#include "VeltoCore/connections/ErrorArticles.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto {

namespace {

// A round badge: the tint behind a standard icon, the symbol and ring at 3:1 on `background`.
// The symbol's name stays on the label (accessibleName) for tests and screen readers.
void drawBadge(QLabel& label, const QString& symbol, const QColor& tint, const QColor& background,
               int size) {
    // Contrast is worked out against the opaque card colour, although the icon really sits on the
    // 22% tint painted over it.
    const QColor ink = Palette::readable(tint, background, 3.0);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label; a pixmap
        // should not be copied while it is still being painted on.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = tint;
        back.setAlphaF(0.22);
        p.setPen(Qt::NoPen);
        p.setBrush(back);
        p.drawEllipse(QRectF(0, 0, size, size));
        // The icon takes half the badge and is centred: at size 64 it is 32 wide and starts at (64
        // - 32) / 2 = 16.
        const int inner = size / 2;
        p.drawPixmap((size - inner) / 2, (size - inner) / 2,
                     SymbolIcon::pixmap(symbol, ink, inner));
        p.setPen(QPen(ink, 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide straddles its path, so the ring is inset by 1 on each side. At size 64 the
        // path runs from 1 to 63 and the stroke fills 0 to 64 without being clipped.
        p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    }
    label.setPixmap(pixmap);
    label.setFixedSize(size, size);
}

// The "book" symbol: an open book, two pages either side of the spine.
QIcon bookIcon(const QColor& color, int size) {
    // Twice the pixels with a device pixel ratio of 2 keeps the lines sharp on dense screens. Size
    // 16 gives a 32 by 32 pixmap, yet the painter below still works in coordinates from 0 to 16.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const qreal s = size;
        const qreal mid = s / 2;
        // Everything scales with the size: at 16 the spine is at x = 8, the pages reach from 1.28
        // to 14.72, and top and bottom are 3.52 and 13.12.
        const qreal top = s * 0.22;
        const qreal bottom = s * 0.82;
        QPainterPath left;
        left.moveTo(mid, top + 1.5);
        left.quadTo(mid - s * 0.2, top - 1, s * 0.08, top + 0.5);
        left.lineTo(s * 0.08, bottom - 0.5);
        left.quadTo(mid - s * 0.2, bottom - 2, mid, bottom);
        QPainterPath right;
        right.moveTo(mid, top + 1.5);
        right.quadTo(mid + s * 0.2, top - 1, s * 0.92, top + 0.5);
        right.lineTo(s * 0.92, bottom - 0.5);
        right.quadTo(mid + s * 0.2, bottom - 2, mid, bottom);
        p.drawPath(left);
        p.drawPath(right);
        p.drawLine(QPointF(mid, top + 1.5), QPointF(mid, bottom));
    }
    return QIcon(pixmap);
}

// Takes its colour through a palette role rather than a fixed value, so these labels follow a
// theme change by themselves and applyColours() leaves them out. The label has no parent until the
// caller adds it to a layout.
QLabel* muted(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Fixes the card's shape for its whole life: nothing here is rebuilt later, so a different error
// needs a new card. A missing password is a special case of a sign-in failure, so that card has
// the short detail line instead of message, hint and article, and still gets the password form.
ConnectionFailedView::ConnectionFailedView(const ConnectionProfile& profile, const PGError& error,
                                           bool canKeepPassword, Actions actions, QWidget* parent)
    : QFrame(parent), m_error(error), m_canKeep(canKeepPassword), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("failureCard"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // Wide enough that the server's message seldom wraps; at most 560.
    setFixedWidth(520);
    m_signIn = ConnectionFailure::isSignInFailure(error, profile);
    m_passwordMissing = ConnectionFailure::isPasswordMissing(error, profile);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(18);

    m_badge = new QLabel;
    // This test is wider than `m_signIn`. An authentication error that mentions pg_hba.conf gets
    // the key badge but no password form, because a new password would not help.
    if (error.isAuthenticationFailure()) {
        m_badgeSymbol = QStringLiteral("person.badge.key");
        m_badgeTint = QColor(0xff, 0x95, 0x00);
        // Named by what it says, not by the picture's symbol name.
        m_badge->setAccessibleName(QStringLiteral("Sign-in problem"));
    } else {
        m_badgeSymbol = QStringLiteral("bolt.horizontal");
        m_badgeTint = QColor(0xff, 0x3b, 0x30);
        m_badge->setAccessibleName(QStringLiteral("Connection problem"));
    }
    layout->addWidget(m_badge, 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    m_title = new QLabel(ConnectionFailure::title(error, profile));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    titles->addWidget(m_title);
    auto* subtitle = muted(profile.subtitle());
    subtitle->setFont(Typography::monospaced(*subtitle));
    subtitle->setAlignment(Qt::AlignCenter);
    titles->addWidget(subtitle);
    layout->addLayout(titles);

    if (m_passwordMissing) {
        m_detail = muted(QStringLiteral("The server asked for a password."));
        m_detail->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_detail);
    } else {
        m_message = new QPlainTextEdit(ConnectionFailure::displayMessage(error.message));
        m_message->setObjectName(QStringLiteral("errorMessage"));
        m_message->setAccessibleName(QStringLiteral("Error message"));
        m_message->setReadOnly(true);
        m_message->setFont(Typography::monospaced(*m_message));
        m_message->setFrameShape(QFrame::NoFrame);
        m_message->document()->setDocumentMargin(12);
        // The whole text when it fits, else a box of at most 220 that scrolls. The card's
        // width is fixed, so the wrapped height is known here.
        const QFontMetrics fm(m_message->font());
        // The card's 520 less its side margins (2 × 30), the document margins (2 × 12) and a
        // further 20 leaves 416 for text. Change this together with the fixed width, the layout
        // margins or the document margin, or the measured height will no longer match the
        // wrapping.
        const int textWidth = 520 - 60 - 24 - 20;
        const QRect needed =
            fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                            m_message->toPlainText());
        // The 24 is the document margin above and below. Text 40 high gives a box of 72; from 188
        // upwards the cap of 220 applies and the rest scrolls.
        m_message->setFixedHeight(std::min(220, needed.height() + 24 + 8));
        m_message->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->addWidget(m_message);
        if (const auto text = ConnectionFailure::hint(error)) {
            m_hint = muted(*text);
            m_hint->setObjectName(QStringLiteral("hint"));
            m_hint->setAccessibleName(*text);
            layout->addWidget(m_hint);
        }
        // The connection's engine, PostgreSQL when the profile names none.
        m_articleURL = ErrorArticles::articleURL(error, profile.engine());
        if (m_articleURL) {
            m_article = new QToolButton;
            m_article->setObjectName(QStringLiteral("articleLink"));
            m_article->setText(QStringLiteral("What this error means"));
            m_article->setToolTip(m_articleURL->toString(QUrl::FullyEncoded));
            m_article->setAutoRaise(true);
            m_article->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            m_article->setCursor(Qt::PointingHandCursor);
            Palette::tintAsLink(*m_article);
            m_article->setIconSize(QSize(16, 16));
            connect(m_article, &QToolButton::clicked, this, &ConnectionFailedView::openArticle);
            layout->addWidget(m_article, 0, Qt::AlignHCenter);
        }
    }

    if (m_signIn) {
        auto* form = new QVBoxLayout;
        form->setSpacing(8);
        auto* label = new QLabel(ConnectionFailure::passwordLabel(profile));
        QFont medium = label->font();
        medium.setWeight(QFont::Medium);
        label->setFont(medium);
        form->addWidget(label);
        m_password = new QLineEdit;
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setPlaceholderText(QStringLiteral("Password"));
        m_password->setAccessibleName(QStringLiteral("Password"));
        m_password->setMaximumWidth(320);
        // This path bypasses the Connect button and its disabled state, which is why
        // submitSignIn() checks for an empty field itself.
        answerOnReturn(*m_password, [this] { submitSignIn(); });
        form->addWidget(m_password);
        if (m_canKeep) {
            m_keep = new QCheckBox(QStringLiteral("Save in keyring"));
            m_keep->setChecked(true);
            m_keep->setToolTip(
                QStringLiteral("Saved once the server accepts it, so you won’t be asked again."));
            form->addWidget(m_keep);
        }
        layout->addLayout(form);
        // Focus waits until control is back in the event loop, since the card is still being built
        // here. With the field as context object, the call is dropped if the field is destroyed
        // first.
        QTimer::singleShot(0, m_password, [field = m_password] { field->setFocus(); });
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* copy = new QPushButton(QStringLiteral("Copy Error"));
    connect(copy, &QPushButton::clicked, this, &ConnectionFailedView::copyError);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    if (m_actions.editConnection) {
        m_edit = new QPushButton(QStringLiteral("Edit Connection…"));
        // Called without a test because the button exists only when the function was set, and
        // `m_actions` does not change after construction.
        connect(m_edit, &QPushButton::clicked, this, [this] { m_actions.editConnection(); });
        buttons->addWidget(m_edit);
    }
    if (m_signIn) {
        m_default = new QPushButton(QStringLiteral("Connect"));
        // The field starts empty and textChanged fires only on a change, so the starting state has
        // to be set by hand.
        m_default->setEnabled(false);
        connect(m_password, &QLineEdit::textChanged, m_default,
                [button = m_default](const QString& t) { button->setEnabled(!t.isEmpty()); });
        connect(m_default, &QPushButton::clicked, this, &ConnectionFailedView::submitSignIn);
    } else {
        m_default = new QPushButton(QStringLiteral("Try Again"));
        connect(m_default, &QPushButton::clicked, this, [this] {
            if (m_actions.retry) {
                m_actions.retry();
            }
        });
    }
    m_default->setDefault(true);
    m_default->setAutoDefault(true);
    buttons->addWidget(m_default);
    layout->addLayout(buttons);
    // Must come last: it draws on the badge, the message box and the article link, which have to
    // exist or be known to be null by now.
    applyColours();
}

// Repainting from here cannot loop: applyColours() sets a palette on the message box only, not on
// the card, so the card gets no new PaletteChange from it.
void ConnectionFailedView::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
}

void ConnectionFailedView::applyColours() {
    const QColor window = palette().color(QPalette::Window);
    drawBadge(*m_badge, m_badgeSymbol, m_badgeTint, window, 64);
    if (m_message) {
        QPalette pal = m_message->palette();
        QColor back = palette().color(QPalette::Text);
        // A faint wash of the text colour darkens the box in a light theme and lightens it in a
        // dark one, so no theme check is needed.
        back.setAlphaF(0.08);
        pal.setColor(QPalette::Base, back);
        m_message->setPalette(pal);
    }
    if (m_article) {
        // As the link's text: the link colour made readable on the card.
        m_article->setIcon(
            bookIcon(Palette::readable(palette().color(QPalette::Link), window), 16));
    }
}

void ConnectionFailedView::submitSignIn() {
    if (!m_password || m_password->text().isEmpty() || !m_actions.signIn) {
        return;
    }
    // `m_keep` is null when the password may not be kept, and the answer is then false.
    const bool keep = m_canKeep && m_keep && m_keep->isChecked();
    m_actions.signIn(m_password->text(), keep);
}

void ConnectionFailedView::openArticle() {
    // The method is public and may be called on a card that has no link, such as one for a missing
    // password.
    if (!m_articleURL) {
        return;
    }
    if (m_actions.openURL) {
        m_actions.openURL(*m_articleURL);
    } else {
        QDesktopServices::openUrl(*m_articleURL);
    }
}

void ConnectionFailedView::copyError() {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // Copies from the stored error, not from the message box, so the text has not been through
    // displayMessage() and is available even when the card shows no message.
    clipboard->setText(m_error.description());
}

} // namespace velto
