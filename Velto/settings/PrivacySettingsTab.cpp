/*
 * Builds the privacy settings page and ties it to a Diagnostics object, which it holds by
 * reference and which must outlive it. The check box and the enabled state there follow each
 * other. The report count flows one way: showCount() runs at construction and on
 * reportCountChanged, so after a recount or a deletion the page relies on that signal to update
 * its label and delete button. Deleting goes through confirmDelete(), which opens a question
 * without blocking and acts on the answer when the box finishes.
 */
#include "Velto/settings/PrivacySettingsTab.h"

#include "Velto/diagnostics/Diagnostics.h"
#include "Velto/settings/SettingsTab.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/style/QuestionBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

PrivacySettings::PrivacySettings(Diagnostics& diagnostics, QWidget* parent)
    : QWidget(parent), m_diagnostics(diagnostics) {
    QVBoxLayout* column = SettingsTab::page(this);

    auto* reports = new SettingsTab::Section(QStringLiteral("Diagnostics"), this);
    m_keep = new QCheckBox(reports);
    m_keep->setObjectName(QStringLiteral("diagnosticsEnabled"));
    m_keep->setAccessibleName(QStringLiteral("Keep crash reports on this computer"));
    // Set before toggled is connected, so showing the current state does not call setEnabled().
    m_keep->setChecked(diagnostics.isEnabled());
    connect(m_keep, &QCheckBox::toggled, this, [this](bool on) { m_diagnostics.setEnabled(on); });
    connect(&diagnostics, &Diagnostics::isEnabledChanged, m_keep, [this](bool on) {
        // Keeps a change reported by the diagnostics from being sent straight back to them.
        const QSignalBlocker quiet(m_keep);
        m_keep->setChecked(on);
    });
    reports->addRow(new SettingLabel(QStringLiteral("Keep crash reports on this computer"),
                                     QStringLiteral("stethoscope"),
                                     displayColor(ConnectionColor::pink)),
                    m_keep);
    reports->rows()->addWidget(SettingsTab::note(
        // Our own crash handler writes the reports: one per crash, none for a freeze.
        QStringLiteral("If Velto crashes, it leaves itself a report. Velto keeps them on this "
                       "computer so you can attach them when you tell us about a problem. "
                       "They’re never sent anywhere."),
        reports));

    auto* countRow = new QWidget(reports);
    auto* line = new QHBoxLayout(countRow);
    line->setContentsMargins(0, 0, 0, 0);
    m_count = new QLabel(countRow);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(m_count, 0, Qt::AlignVCenter);
    line->addStretch(1);
    m_show = new QPushButton(QStringLiteral("Show in Files"), countRow);
    // In a dialog, Return can press an auto-default button. Turning that off here and on "Delete
    // All" leaves both to a deliberate press.
    m_show->setAutoDefault(false);
    connect(m_show, &QPushButton::clicked, this, [this] { m_diagnostics.revealInFinder(); });
    line->addWidget(m_show, 0, Qt::AlignVCenter);
    m_deleteAll = new QPushButton(QStringLiteral("Delete All"), countRow);
    m_deleteAll->setAutoDefault(false);
    connect(m_deleteAll, &QPushButton::clicked, this, &PrivacySettings::confirmDelete);
    line->addWidget(m_deleteAll, 0, Qt::AlignVCenter);
    reports->addRow(countRow);
    column->addWidget(reports);

    auto* promises = new SettingsTab::Section(QStringLiteral("Velto’s promises"), this);
    promises->addRow(new SettingLabel(QStringLiteral("No analytics or telemetry"),
                                      QStringLiteral("checkmark.shield.fill"),
                                      displayColor(ConnectionColor::green)),
                     nullptr);
    promises->addRow(
        new SettingLabel(QStringLiteral("Velto keeps passwords and API keys only in your keyring"),
                         QStringLiteral("key.fill"), displayColor(ConnectionColor::orange)),
        nullptr);
    promises->addRow(new SettingLabel(QStringLiteral("Velto connects only to your databases, and "
                                                     "to Claude and the update server if you "
                                                     "turn them on"),
                                      QStringLiteral("network"),
                                      displayColor(ConnectionColor::blue)),
                     nullptr);
    column->addWidget(promises);
    column->addStretch(1);

    connect(&diagnostics, &Diagnostics::reportCountChanged, this, &PrivacySettings::showCount);
    showCount();
}

QString PrivacySettings::countText(int count) {
    // 0 gives "0 reports saved" and 1 gives "1 report saved".
    return QString::number(count) + QStringLiteral(" report") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" saved");
}

QString PrivacySettings::confirmationText(int count) {
    // 1 reads "Deletes the report saved on this computer", 3 reads "Deletes the 3 reports saved on
    // this computer". 0 has no wording of its own, since showCount() disables the button that
    // leads here.
    return QStringLiteral("Deletes ") +
           (count == 1 ? QStringLiteral("the report")
                       : QStringLiteral("the %1 reports").arg(QString::number(count))) +
           QStringLiteral(" saved on this computer. This can’t be undone.");
}

void PrivacySettings::showEvent(QShowEvent* event) {
    // The files on disk at the moment the tab is shown.
    m_diagnostics.refreshCount();
    QWidget::showEvent(event);
}

void PrivacySettings::showCount() {
    const int count = m_diagnostics.reportCount();
    m_count->setText(countText(count));
    // Follows the same count as the label, so the button goes off when the last report is gone and
    // comes back with the next one.
    m_deleteAll->setEnabled(count != 0);
}

void PrivacySettings::confirmDelete() {
    // A question that is already up stays as it is, and no second one is stacked on it.
    if (m_confirmation) {
        return;
    }
    // The text states the count at this moment and is not updated while the box is open.
    auto* box =
        questionBox(QMessageBox::Warning, QStringLiteral("Delete all crash reports?"),
                    confirmationText(m_diagnostics.reportCount()), QMessageBox::NoButton, this);
    // The box outlives this function, because open() does not wait for an answer, so it is made on
    // the heap and deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Return never answers a destructive question: the safe button is the default.
    remove->setAutoDefault(false);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    // Escape and closing the window then count as "Cancel", so neither deletes anything.
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // For buttons added with their own text, the result code of finished doesn't identify the
        // choice, so the clicked button itself is compared. The box can still be read here, as Qt
        // puts off its deletion until control is back in the event loop.
        if (box->clickedButton() == remove) {
            m_diagnostics.deleteAll();
        }
    });
    m_confirmation = box;
    box->open();
}

} // namespace velto
