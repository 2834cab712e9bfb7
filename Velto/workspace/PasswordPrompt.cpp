/*
 * Asks for a connection's password and passes the answer to callbacks given by the owner. Button
 * clicks, Return in the field and Escape all end in one of two handlers, which run the callback
 * from the event loop and not inside the input event.
 */
#include "Velto/workspace/PasswordPrompt.h"

#include "Velto/workspace/ConnectionFailure.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/StyleWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace velto {

PasswordPrompt::PasswordPrompt(const ConnectionProfile& profile,
                               std::function<void(const QString&)> submit,
                               std::function<void()> cancel, QWidget* parent)
    : QWidget(parent), m_submit(std::move(submit)), m_cancelAction(std::move(cancel)) {
    setObjectName(QStringLiteral("passwordPrompt"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(14);

    auto* lock = new QLabel;
    showSymbol(
        *lock, QStringLiteral("lock.fill"),
        [](const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }, 34);
    lock->setAccessibleName(QStringLiteral("lock"));
    column->addWidget(lock, 0, Qt::AlignHCenter);

    m_title = new QLabel(ConnectionFailure::passwordLabel(profile));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    column->addWidget(m_title, 0, Qt::AlignHCenter);

    m_field = new QLineEdit;
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(QStringLiteral("Password"));
    m_field->setAccessibleName(QStringLiteral("Password"));
    m_field->setFixedWidth(280);
    column->addWidget(m_field, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_connect = new QPushButton(QStringLiteral("Connect"));
    m_connect->setDefault(true);
    row->addWidget(m_cancel);
    row->addWidget(m_connect);
    row->addStretch(1);
    column->addLayout(row);
    // The widgets were created without a parent; joining the outer layout makes them children of
    // this prompt, which then owns them. The stretches above and below keep the column vertically
    // centred.
    outer->addLayout(column);
    outer->addStretch(1);

    // Queued: submit and cancel replace or close this very view.
    auto submitNow = [this] {
        if (m_submit) {
            // The text is read now, so later changes to the field do not affect what is submitted.
            // With this as context object, the call is dropped if the prompt is destroyed first.
            QTimer::singleShot(0, this, [this, text = m_field->text()] { m_submit(text); });
        }
    };
    answerOnReturn(*m_field, submitNow);
    connect(m_connect, &QPushButton::clicked, this, submitNow);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_cancelAction) {
            QTimer::singleShot(0, this, [this] { m_cancelAction(); });
        }
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits Escape to the time when focus is inside the prompt; it clicks the button, so both
    // ways of cancelling share one path.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, m_cancel, &QPushButton::click);
    // Focus is requested after the constructor returns, when the owner has had the chance to place
    // and show the prompt.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(); });
}

} // namespace velto
