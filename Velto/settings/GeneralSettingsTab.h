#pragma once

// The General tab: appearance, rows per page, the default statement timeout and the tips.
// Each control writes its setting the moment it changes and shows the stored value whenever it
// changes; a stored value that is none of a picker's choices stays as it is until the user
// picks one.

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velto {

class AppearancePicker;
class UserDefaults;

class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    /// tipsEnabled: told each new value of "Show tips" (not the first), so tips show or hide
    /// at once.
    explicit GeneralSettings(UserDefaults& defaults, std::function<void(bool)> tipsEnabled = {},
                             QWidget* parent = nullptr);

    /// "5 seconds", "1 minute", "15 minutes": minutes and seconds, zero units left out.
    static QString durationText(int seconds);

    AppearancePicker* appearancePicker() const { return m_appearance; }
    QComboBox* pageSizePicker() const { return m_pageSize; }
    QComboBox* timeoutPicker() const { return m_timeout; }
    QCheckBox* showsTipsSwitch() const { return m_showsTips; }
    QLabel* tipsText() const { return m_tipsText; }
    QPushButton* showTipsAgainButton() const { return m_showAgain; }

private:
    /// Shows the stored values.
    void follow();
    void refreshTips();

    UserDefaults& m_defaults;
    std::function<void(bool)> m_tipsEnabled;
    bool m_tipsReset = false;
    AppearancePicker* m_appearance = nullptr;
    QComboBox* m_pageSize = nullptr;
    QComboBox* m_timeout = nullptr;
    QCheckBox* m_showsTips = nullptr;
    QLabel* m_tipsText = nullptr;
    QPushButton* m_showAgain = nullptr;
};

} // namespace velto
