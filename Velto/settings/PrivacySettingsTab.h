#pragma once

// The Privacy tab: the switch that keeps crash reports, their count with "Show in Files" and
// "Delete All" (after a confirmation), and Velto's three promises.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace velto {

class Diagnostics;

class PrivacySettings : public QWidget {
    Q_OBJECT
public:
    explicit PrivacySettings(Diagnostics& diagnostics, QWidget* parent = nullptr);

    /// "0 reports saved", "1 report saved", "12 reports saved".
    static QString countText(int count);
    /// The confirmation's message: "Deletes the report saved on this computer. …" for one,
    /// "Deletes the 3 reports saved on this computer. …" for more.
    static QString confirmationText(int count);

    QCheckBox* keepSwitch() const { return m_keep; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* showButton() const { return m_show; }
    QPushButton* deleteAllButton() const { return m_deleteAll; }
    /// The delete confirmation while it shows (confirmDelete), else none.
    QMessageBox* confirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showCount();
    void confirmDelete();

    Diagnostics& m_diagnostics;
    QCheckBox* m_keep = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_show = nullptr;
    QPushButton* m_deleteAll = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace velto
