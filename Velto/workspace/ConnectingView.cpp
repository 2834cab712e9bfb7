/*
 * Builds the card for a connection in progress: one centred column of busy bar, title, profile
 * subtitle, notice and Cancel. All but the notice is fixed when the card is made; setNotice()
 * alone changes it later. A click on Cancel and the Escape key end in the same stored action.
 */
#include "Velto/workspace/ConnectingView.h"

#include "VeltoUI/style/Typography.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace velto {

ConnectingView::ConnectingView(const ConnectionProfile& profile, std::function<void()> cancel,
                               QWidget* parent)
    : QFrame(parent), m_cancelAction(std::move(cancel)) {
    setObjectName(QStringLiteral("connectingCard"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(14);

    // Qt has no spinner: a busy bar (no range) is its indeterminate progress.
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);

    m_title =
        new QLabel(QStringLiteral("Connecting to ") + profile.displayName() + QStringLiteral("…"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);

    auto* subtitle = new QLabel(profile.subtitle());
    subtitle->setFont(Typography::monospaced(*subtitle));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);

    // Hidden until setNotice() gives it a text, so the column keeps no gap for it.
    m_notice = new QLabel;
    m_notice->setObjectName(QStringLiteral("sshNotice"));
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setForegroundRole(QPalette::PlaceholderText);
    m_notice->hide();
    layout->addWidget(m_notice);

    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    // The action may be empty; the button then does nothing.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_cancelAction) {
            m_cancelAction();
        }
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Escape presses the button rather than calling the action, so a disabled Cancel would ignore
    // the key too.
    connect(escape, &QShortcut::activated, m_cancel, &QPushButton::click);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
}

void ConnectingView::setNotice(const std::optional<QString>& notice) {
    // Visibility follows whether there is a notice, not its length: an empty string still shows
    // the line.
    m_notice->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value());
}

} // namespace velto
