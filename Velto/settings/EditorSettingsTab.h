#pragma once

// The Editor and AI tabs. Editor: the SQL editor's font size (with a coloured sample),
// completions while typing and line wrapping. AI: the assistant's key form, its effort and
// what its requests carry.

#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;

namespace velto {

class APIKeyForm;
class AssistantSettings;
class DisplaySettings;
enum class ClaudeEffort;

class EditorSettings : public QWidget {
    Q_OBJECT
public:
    static inline const char* sampleSQL = "SELECT id, email FROM users WHERE role = 'admin';";

    /// The font size and both switches are the display settings'.
    explicit EditorSettings(DisplaySettings& settings, QWidget* parent = nullptr);

    double fontSize() const { return m_fontSize; }
    /// "13 pt"; a size that is not finite or too large for a whole number shows "—".
    static QString sizeText(double points);

    QSlider* fontSizeSlider() const { return m_slider; }
    QLabel* fontSizeLabel() const { return m_sizeText; }
    QLabel* sample() const { return m_sample; }
    QCheckBox* completionsSwitch() const { return m_completions; }
    QCheckBox* wrapSwitch() const { return m_wrap; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Shows the display settings' values.
    void follow();
    void showSize();
    /// The sample in the width it has, cut with "…" (whole in its tooltip) when it is wider.
    void fitSample();

    DisplaySettings& m_settings;
    double m_fontSize = 13;
    QSlider* m_slider = nullptr;
    QLabel* m_sizeText = nullptr;
    QLabel* m_sample = nullptr;
    QCheckBox* m_completions = nullptr;
    QCheckBox* m_wrap = nullptr;
};

class AISettings : public QWidget {
    Q_OBJECT
public:
    explicit AISettings(AssistantSettings& settings, QWidget* parent = nullptr);

    APIKeyForm* keyForm() const { return m_form; }
    /// "Fast", "Balanced", "Thorough".
    QAbstractButton* effortSegment(ClaudeEffort effort) const;

private:
    void refresh();

    AssistantSettings& m_settings;
    APIKeyForm* m_form = nullptr;
    QList<QAbstractButton*> m_effort;
};

} // namespace velto
