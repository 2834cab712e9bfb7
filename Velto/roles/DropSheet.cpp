/*
 * Shows and runs the drop of one principal: a subclass supplies the texts and statements(), and
 * this class asks for the name where the connection calls for it and runs the statements through
 * the model. The typed name, m_error and m_isRunning are the state; after a change, update()
 * redraws the preview, the error and the button from it. The constructor doesn't call update(),
 * since statements() can't reach the subclass yet, so a subclass's constructor must do so once its
 * members are set.
 */
#include "Velto/roles/DropSheet.h"

#include "Velto/roles/RoleSQLPreview.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

DropSheet::DropSheet(PrincipalListModel& model, Subject subject, QWidget* parent)
    : QDialog(parent), m_model(model), m_subject(std::move(subject)),
      m_confirmation(m_model.session()->profile().environment) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(m_subject.width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title =
        new QLabel(QString::fromUtf8("Drop “") + m_subject.title + QString::fromUtf8("”?"), this);
    title->setFont(Typography::title3(*this));
    // A long name breaks onto a second line instead of running past the fixed width.
    title->setWordWrap(true);
    setWindowTitle(title->text());
    column->addWidget(title);
    m_explanation = new QLabel(m_subject.explanation, this);
    m_explanation->setWordWrap(true);
    Palette::tint(*m_explanation, Palette::secondary(*this));
    column->addWidget(m_explanation);
    m_options = new QVBoxLayout;
    m_options->setSpacing(14);
    column->addLayout(m_options);
    m_preview = new RoleSQLPreview(this, m_subject.dialect);
    m_preview->setObjectName(QStringLiteral("statements"));
    column->addWidget(m_preview);
    // m_nameField is made only in this case, which is why setTypedName() and the choice of focus
    // below test it.
    if (asksForName()) {
        m_ask =
            new QLabel(m_confirmation.prompt(m_subject.typedName, QStringLiteral("server")), this);
        m_ask->setWordWrap(true);
        m_ask->setFont(Typography::callout(*this));
        column->addWidget(m_ask);
        m_nameField = new QLineEdit(this);
        m_nameField->setAccessibleName(QStringLiteral("Name"));
        m_nameField->setFont(Typography::monospaced(font()));
        column->addWidget(m_nameField);
        connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_typedName = text;
            update();
        });
    }
    m_footer = new SheetFooter(QStringLiteral("Drop"), SheetFooter::Kind::destructive, this);
    // The server's detail goes under its message, above the buttons.
    m_errorDetail = new QLabel(m_footer);
    m_errorDetail->setWordWrap(true);
    m_errorDetail->setFont(Typography::caption(*this));
    m_errorDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Palette::tint(*m_errorDetail, Palette::secondary(*this));
    if (auto* footer = qobject_cast<QVBoxLayout*>(m_footer->layout())) {
        footer->insertWidget(1, m_errorDetail);
    }
    column->addWidget(m_footer);
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::actionTriggered, this, [this] { drop(); });
    // The keys start on what the sheet asks for: the name to type, else its answer, never in
    // the statements' text.
    if (m_nameField) {
        m_nameField->setFocus(Qt::OtherFocusReason);
    } else {
        m_footer->cancelButton()->setFocus(Qt::OtherFocusReason);
    }
}

QLabel* DropSheet::errorLabel() const {
    return m_footer->errorLabel();
}

QPushButton* DropSheet::dropButton() const {
    return m_footer->actionButton();
}

// The typed name is checked against typedName, which may differ from the title: for an account the
// title is its id and the name to type its user. While a drop runs this is false, which also stops
// a second one.
bool DropSheet::canDrop() const {
    return !m_isRunning && m_confirmation.accepts(m_typedName, m_subject.typedName) &&
           optionsReady();
}

void DropSheet::setTypedName(const QString& text) {
    if (m_nameField) {
        m_nameField->setText(text);
    }
}

void DropSheet::update() {
    m_preview->setStatements(statements());
    m_footer->setError(m_error ? m_error->message : QString());
    const bool detail = m_error && m_error->detail;
    // At most six lines of detail; a longer one says it goes on, and shows whole in the tip.
    QStringList lines = detail ? m_error->detail->split(u'\n') : QStringList();
    // For an eight-line detail the label gets the first six, with an ellipsis after the sixth, and
    // the tip all eight. With six lines or fewer the tip is empty.
    const bool cut = lines.size() > 6;
    if (cut) {
        lines = lines.mid(0, 6);
        lines.last() += QChar(0x2026);
    }
    m_errorDetail->setText(lines.join(u'\n'));
    m_errorDetail->setToolTip(cut ? *m_error->detail : QString());
    m_errorDetail->setVisible(detail);
    m_footer->setBusy(m_isRunning);
    m_footer->setActionEnabled(canDrop());
    // The width is fixed, so this lets the height follow the error and the options as they appear
    // or go.
    adjustSize();
}

QCoro::Task<void> DropSheet::drop() {
    if (!canDrop()) {
        co_return;
    }
    QPointer<DropSheet> self(this);
    // The model is guarded apart from the sheet, because the dropped principal's selection has to
    // be cleared even if the sheet is gone by then.
    QPointer<PrincipalListModel> model(&m_model);
    const QStringList list = statements();
    m_isRunning = true;
    update();
    const std::optional<PGError> result =
        co_await m_model.apply(list, QStringLiteral("Dropped ") + m_subject.title + u'.');
    if (!result && model) {
        model->clearSelection();
    }
    // From here on the code uses members, which are gone if the sheet was destroyed during the
    // wait.
    if (!self) {
        co_return;
    }
    m_error = result;
    m_isRunning = false;
    if (!result) {
        accept();
        co_return;
    }
    update();
}

} // namespace velto
