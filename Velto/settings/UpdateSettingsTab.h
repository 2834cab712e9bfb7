#pragma once

// The Updates tab: with an update feed, the automatic-check switch, the date of the last
// check and "Check Now"; without one, a header saying this build doesn't check.

#include <QDateTime>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace velto {

class TileHeader;
class Updater;

class UpdateSettings : public QWidget {
    Q_OBJECT
public:
    /// The form is chosen once: the updater never gains or loses its controller.
    explicit UpdateSettings(Updater& updater, QWidget* parent = nullptr);

    /// "Dec 15, 2026, 5:12 AM" in the user's locale; "Never" without a date.
    static QString lastCheckedText(const std::optional<QDateTime>& date);

    // Present only with a controller.
    QCheckBox* automaticSwitch() const { return m_automatic; }
    QLabel* lastCheckedLabel() const { return m_lastChecked; }
    QPushButton* checkButton() const { return m_check; }
    // Present only without one.
    TileHeader* noFeedHeader() const { return m_noFeed; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    Updater& m_updater;
    QCheckBox* m_automatic = nullptr;
    QLabel* m_lastChecked = nullptr;
    QPushButton* m_check = nullptr;
    TileHeader* m_noFeed = nullptr;
};

} // namespace velto
