/*
 * Builds two settings pages that have the look of working tabs but no behaviour. Each function
 * takes a column from SettingsTab::page, fills sections with labelled rows, adds the sections to
 * the column and returns the tab widget. No signal is connected and no setting is read or written,
 * so the switches stay unchecked and "Last checked" stays at "Never". Qt parent ownership frees
 * everything along with the tab.
 */
#include "Velto/settings/SettingsPlaceholderTabs.h"

#include "Velto/settings/SettingsTab.h"
#include "VeltoUI/connections/ConnectionColors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::SettingsPlaceholderTabs {

namespace {

// The box carries no text because the title is drawn by the SettingLabel beside it, so the
// accessible name is the one thing that tells a screen reader what it is. Section::addRow names a
// control just when its name is empty, so the name given here stays.
QCheckBox* offSwitch(const QString& name, QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setAccessibleName(name);
    box->setEnabled(false);
    return box;
}

} // namespace

QWidget* updates(QWidget* parent) {
    auto* tab = new QWidget(parent);
    QVBoxLayout* column = SettingsTab::page(tab);
    // With an empty header the section draws no heading, and its box takes its accessible name
    // from the first labelled row, so the order of the rows matters here.
    auto* rows = new SettingsTab::Section({}, tab);
    rows->addRow(new SettingLabel(QStringLiteral("Check for updates automatically"),
                                  QStringLiteral("arrow.triangle.2.circlepath"),
                                  displayColor(ConnectionColor::blue)),
                 offSwitch(QStringLiteral("Check for updates automatically"), rows));
    rows->addRow(new SettingLabel(QStringLiteral("Last checked"), QStringLiteral("clock"),
                                  displayColor(ConnectionColor::gray)),
                 new QLabel(QStringLiteral("Never"), rows));
    auto* check = new QPushButton(QStringLiteral("Check Now"), rows);
    check->setEnabled(false);
    auto* buttonRow = new QWidget(rows);
    auto* line = new QHBoxLayout(buttonRow);
    line->setContentsMargins(0, 0, 0, 0);
    // The stretch comes before the button and takes up the spare width, which pushes the button to
    // the trailing edge.
    line->addStretch(1);
    line->addWidget(check);
    rows->addRow(buttonRow);
    column->addWidget(rows);
    column->addStretch(1);
    return tab;
}

QWidget* privacy(QWidget* parent) {
    auto* tab = new QWidget(parent);
    QVBoxLayout* column = SettingsTab::page(tab);
    auto* diagnostics = new SettingsTab::Section(QStringLiteral("Diagnostics"), tab);
    diagnostics->addRow(
        new SettingLabel(QStringLiteral("Keep crash reports on this computer"),
                         QStringLiteral("stethoscope"), displayColor(ConnectionColor::pink)),
        offSwitch(QStringLiteral("Keep crash reports on this computer"), diagnostics));
    auto* buttons = new QWidget(diagnostics);
    auto* line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    for (const QString& title : {QStringLiteral("Show in Files"), QStringLiteral("Delete All")}) {
        auto* button = new QPushButton(title, buttons);
        button->setEnabled(false);
        line->addWidget(button);
    }
    diagnostics->addRow(buttons);
    column->addWidget(diagnostics);

    auto* promises = new SettingsTab::Section(QStringLiteral("Velto’s promises"), tab);
    // A promise has nothing to operate. With a null control, addRow skips the naming and placing
    // of a control, and the label wraps across the full width of the row.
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
    return tab;
}

} // namespace velto::SettingsPlaceholderTabs
