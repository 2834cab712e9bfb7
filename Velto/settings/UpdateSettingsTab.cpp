/*
 * Shows the state of the updater and passes the user's choices on to it. The constructor picks one
 * of two forms, depending on whether the updater has a controller: an explanation alone, or rows
 * with live controls. In the second form the controls call the updater directly, and its change
 * signals lead back to refresh, which rereads all the values shown. The updater is held by
 * reference and must outlive the widget.
 */
#include "Velto/settings/UpdateSettingsTab.h"

#include "Velto/settings/SettingsTab.h"
#include "Velto/updates/Updater.h"
#include "VeltoUI/connections/ConnectionColors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace velto {

UpdateSettings::UpdateSettings(Updater& updater, QWidget* parent)
    : QWidget(parent), m_updater(updater) {
    QVBoxLayout* column = SettingsTab::page(this);
    // In this form the switch, date label and button stay null and no signal is connected. refresh
    // tests for the controller before it touches them, which is why showEvent can call it in both
    // forms.
    if (!updater.controller()) {
        m_noFeed = new TileHeader(QStringLiteral("arrow.down"), displayColor(ConnectionColor::gray),
                                  QString::fromUtf8(Updater::noFeedText),
                                  QStringLiteral("Development builds have no update feed. Release "
                                                 "builds check a signed update feed, and only "
                                                 "after you allow it."),
                                  this);
        column->addWidget(m_noFeed);
        column->addStretch(1);
        return;
    }

    auto* rows = new SettingsTab::Section({}, this);
    m_automatic = new QCheckBox(rows);
    m_automatic->setObjectName(QStringLiteral("automaticallyChecks"));
    m_automatic->setAccessibleName(QStringLiteral("Check for updates automatically"));
    // Passes on changes made by the user; refresh blocks this signal while it sets the box from
    // the updater's value.
    connect(m_automatic, &QCheckBox::toggled, this,
            [this](bool on) { m_updater.setAutomaticallyChecks(on); });
    rows->addRow(new SettingLabel(QStringLiteral("Check for updates automatically"),
                                  QStringLiteral("arrow.triangle.2.circlepath"),
                                  displayColor(ConnectionColor::blue)),
                 m_automatic);

    m_lastChecked = new QLabel(rows);
    m_lastChecked->setTextFormat(Qt::PlainText);
    rows->addRow(new SettingLabel(QStringLiteral("Last checked"), QStringLiteral("clock"),
                                  displayColor(ConnectionColor::gray)),
                 m_lastChecked);

    m_check = new QPushButton(QStringLiteral("Check Now"), rows);
    m_check->setAutoDefault(false);
    // The updater shows the result itself (Updater::shared's result window).
    connect(m_check, &QPushButton::clicked, this, [this] {
        if (SoftwareUpdater* controller = m_updater.controller()) {
            controller->checkForUpdates();
        }
    });
    auto* buttonRow = new QWidget(rows);
    auto* line = new QHBoxLayout(buttonRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    line->addWidget(m_check);
    rows->addRow(buttonRow);
    rows->rows()->addWidget(SettingsTab::note(
        // Nothing installs itself here: the check only reports a newer version.
        QStringLiteral("Update notices are signed and checked against Velto’s public key before "
                       "Velto uses them."),
        rows));
    column->addWidget(rows);
    column->addStretch(1);

    // A check's end flips canCheck back, and with it the date of the last check is new.
    connect(&updater, &Updater::canCheckChanged, this, &UpdateSettings::refresh);
    connect(&updater, &Updater::automaticallyChecksChanged, this, &UpdateSettings::refresh);
    // Fills the rows for the first time; until here the date label is empty and the switch has its
    // default state.
    refresh();
}

// A missing date and an invalid one both read "Never", so the formatting below always has a real
// date to work on.
QString UpdateSettings::lastCheckedText(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid()) {
        return QStringLiteral("Never");
    }
    const QLocale locale;
    // The long date without its weekday and with the month's short name: "Dec 15, 2026".
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // The first alternative drops a leading weekday with its punctuation, the second a trailing
    // one with the comma before it. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy", and the next step
    // makes that "MMM d, yyyy".
    pattern.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*|\\s*,?\\s*dddd")));
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Converted before the date and time are taken apart, because the day can change: 02:00 UTC on
    // Dec 15 is 9 PM on Dec 14 at five hours behind UTC.
    const QDateTime local = date->toLocalTime();
    return locale.toString(local.date(), pattern.trimmed()) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

void UpdateSettings::showEvent(QShowEvent* event) {
    // Read each time the tab is drawn; it is not watched.
    refresh();
    QWidget::showEvent(event);
}

// Safe to repeat at any time, as it just copies the updater's state into the controls.
void UpdateSettings::refresh() {
    SoftwareUpdater* controller = m_updater.controller();
    if (!controller) {
        return;
    }
    // Without the blocker, setChecked would emit toggled on a changed value and send it straight
    // back to the updater as if the user had clicked.
    const QSignalBlocker quiet(m_automatic);
    m_automatic->setChecked(m_updater.automaticallyChecks());
    m_lastChecked->setText(lastCheckedText(controller->lastUpdateCheckDate()));
    // The button is off for as long as the updater can't start a check; canCheckChanged brings
    // control back here to turn it on again.
    m_check->setEnabled(m_updater.canCheck());
}

} // namespace velto
