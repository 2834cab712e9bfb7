/*
 * Builds the general settings page on top of UserDefaults, which it holds by reference and which
 * must outlive it. The pickers and tips controls write their keys when the user changes them; the
 * changed signal leads to follow(), which puts the stored values into the controls without causing
 * another write. Beside the controls the page keeps m_tipsReset, and refreshTips() works out the
 * tips text and button from that flag and the switch, so both must be current before it runs.
 */
#include "Velto/settings/GeneralSettingsTab.h"

#include "Velto/settings/AppearancePicker.h"
#include "Velto/settings/SettingsTab.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velto {

namespace {

// These names are what the values are stored under, so renaming one leaves a user's existing value
// unread. The changed handler lists the same constants: a key newly read in follow() has to be
// added there too.
const QString kPageSize = QStringLiteral("pageSize");
const QString kTimeout = QStringLiteral("defaultStatementTimeout");
const QString kShowsTips = QStringLiteral("showsTips");
const QString kResetTips = QStringLiteral("resetTipsAtLaunch");

// follow() shows 1000 when nothing is stored, so 1000 has to stay in this list for the default to
// be selectable.
constexpr int kPageSizes[] = {100, 500, 1000, 5000, 10000};
// In seconds. The 0 behind "None" is added separately, as the picker's first item.
constexpr int kTimeouts[] = {5, 15, 30, 60, 300, 900};

// Selects the item tagged with the value; none when no item has it.
void selectValue(QComboBox* box, std::optional<std::int64_t> value) {
    // findData() returns -1 when no item matches, and that clears the selection: a stored 250
    // leaves the page size box blank. Setting the index in code does not emit activated, so the
    // 250 stays stored.
    box->setCurrentIndex(value ? box->findData(QVariant::fromValue(qint64(*value))) : -1);
}

} // namespace

QString GeneralSettings::durationText(int seconds) {
    // 90 gives "1 minute, 30 seconds" and 300 gives "5 minutes".
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    QStringList parts;
    if (minutes) {
        parts << QStringLiteral("%1 minute%2").arg(minutes).arg(minutes == 1 ? "" : "s");
    }
    // The second test is for 0, which would otherwise give an empty text instead of "0 seconds".
    if (rest || !minutes) {
        parts << QStringLiteral("%1 second%2").arg(rest).arg(rest == 1 ? "" : "s");
    }
    return parts.join(QStringLiteral(", "));
}

GeneralSettings::GeneralSettings(UserDefaults& defaults, std::function<void(bool)> tipsEnabled,
                                 QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_tipsEnabled(std::move(tipsEnabled)) {
    QVBoxLayout* column = SettingsTab::page(this);

    auto* appearance = new SettingsTab::Section({}, this);
    m_appearance = new AppearancePicker(defaults, appearance);
    appearance->addRow(new SettingLabel(QStringLiteral("Appearance"),
                                        QStringLiteral("circle.lefthalf.filled"),
                                        displayColor(ConnectionColor::gray)),
                       m_appearance);
    column->addWidget(appearance);

    auto* rows = new SettingsTab::Section({}, this);
    m_pageSize = new QComboBox(rows);
    m_pageSize->setObjectName(QStringLiteral("pageSize"));
    for (int size : kPageSizes) {
        m_pageSize->addItem(QLocale().toString(size), QVariant::fromValue(qint64(size)));
    }
    // activated comes only from a pick by the user, unlike currentIndexChanged, so neither filling
    // the box nor follow() stores anything.
    connect(m_pageSize, &QComboBox::activated, this, [this](int index) {
        m_defaults.set(kPageSize, m_pageSize->itemData(index).toLongLong());
    });
    rows->addRow(new SettingLabel(QStringLiteral("Rows per page"), QStringLiteral("tablecells"),
                                  displayColor(ConnectionColor::blue)),
                 m_pageSize);
    rows->addRow(SettingsTab::note(
        QStringLiteral("Tables load one page at a time; filters and sorting run on the server.")));
    column->addWidget(rows);

    auto* timeout = new SettingsTab::Section({}, this);
    m_timeout = new QComboBox(timeout);
    m_timeout->setObjectName(QStringLiteral("timeout"));
    m_timeout->addItem(QStringLiteral("None"), QVariant::fromValue(qint64(0)));
    // The separator takes index 1, which puts "5 seconds" at index 2. Positions therefore don't
    // match kTimeouts, and both storing and finding go by the item's data.
    m_timeout->insertSeparator(1);
    for (int seconds : kTimeouts) {
        m_timeout->addItem(durationText(seconds), QVariant::fromValue(qint64(seconds)));
    }
    connect(m_timeout, &QComboBox::activated, this, [this](int index) {
        m_defaults.set(kTimeout, m_timeout->itemData(index).toLongLong());
    });
    timeout->addRow(new SettingLabel(QStringLiteral("Statement timeout"), QStringLiteral("timer"),
                                     displayColor(ConnectionColor::orange)),
                    m_timeout);
    timeout->addRow(SettingsTab::note(
        QStringLiteral("On PostgreSQL and MySQL, queries that run longer are cancelled, unless the "
                       "connection sets its own timeout (Edit Connection › Session). Applies to "
                       "windows connected after the change.")));
    column->addWidget(timeout);

    auto* tips = new SettingsTab::Section({}, this);
    m_showsTips = new QCheckBox(tips);
    m_showsTips->setObjectName(QStringLiteral("showsTips"));
    m_showsTips->setAccessibleName(QStringLiteral("Show tips"));
    // follow() blocks this signal, so tipsEnabled is not called for the value first shown or for
    // one stored elsewhere.
    connect(m_showsTips, &QCheckBox::toggled, this, [this](bool on) {
        m_defaults.set(kShowsTips, on);
        // The callback is optional, and calling an empty std::function throws.
        if (m_tipsEnabled) {
            m_tipsEnabled(on);
        }
        refreshTips();
    });
    tips->addRow(new SettingLabel(QStringLiteral("Show tips"), QStringLiteral("lightbulb"),
                                  displayColor(ConnectionColor::yellow)),
                 m_showsTips);
    auto* again = new QWidget(tips);
    auto* againRow = new QHBoxLayout(again);
    againRow->setContentsMargins(0, 0, 0, 0);
    m_tipsText = SettingsTab::note({}, again);
    m_tipsText->setObjectName(QStringLiteral("tipsText"));
    againRow->addWidget(m_tipsText, 1, Qt::AlignTop);
    m_showAgain = new QPushButton(QStringLiteral("Show Tips Again"), again);
    connect(m_showAgain, &QPushButton::clicked, this, [this] {
        // Stores a request instead of resetting anything here. Setting m_tipsReset then disables
        // the button, so the request can't be repeated while it stands.
        m_defaults.set(kResetTips, true);
        m_tipsReset = true;
        refreshTips();
    });
    againRow->addWidget(m_showAgain, 0, Qt::AlignTop);
    tips->addRow(again);
    column->addWidget(tips);
    column->addStretch(1);
    // A value changed elsewhere (the table's Rows control stores the page size) shows at once.
    connect(&defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == kPageSize || key == kTimeout || key == kShowsTips || key == kResetTips) {
            follow();
        }
    });
    follow();
}

void GeneralSettings::follow() {
    // Missing and unreadable are kept apart: with nothing stored the box shows 1000, while a
    // stored value for which integerValue() gives no number leaves it blank rather than passing
    // for 1000.
    selectValue(m_pageSize, m_defaults.value(kPageSize) ? m_defaults.integerValue(kPageSize)
                                                        : std::optional<std::int64_t>(1000));
    // No stored timeout counts as 0, which selects "None".
    selectValue(m_timeout, m_defaults.value(kTimeout) ? m_defaults.integerValue(kTimeout)
                                                      : std::optional<std::int64_t>(0));
    {
        // Whoever changed the stored value told the tips; only the switch follows here.
        const QSignalBlocker quiet(m_showsTips);
        m_showsTips->setChecked(m_defaults.boolValue(kShowsTips).value_or(true));
    }
    // Read again each time, so the button becomes available once the stored flag is cleared.
    m_tipsReset = m_defaults.boolValue(kResetTips).value_or(false);
    refreshTips();
}

void GeneralSettings::refreshTips() {
    m_tipsText->setText(
        m_tipsReset ? QStringLiteral("Tips you’ve seen come back the next time Velto opens.")
                    : QStringLiteral("Now and then, a tip points at something you haven’t tried "
                                     "yet. At most one a day."));
    // Available only while tips are on and no reset is pending; the switch's own handler calls
    // this too, so turning tips off disables the button at once.
    m_showAgain->setEnabled(!m_tipsReset && m_showsTips->isChecked());
}

} // namespace velto
