/*
 * Builds two settings pages, each showing a settings object that it holds by reference and that
 * must outlive it. On the editor page a user's change goes from the control into DisplaySettings,
 * and that object's changed signal leads to follow(), which copies the stored values into the
 * controls with their signals blocked. The font size then runs on through showSize() to
 * fitSample(), which also runs by itself when the sample label is resized. The AI page does the
 * same for one setting, the effort, but keeps a refresh from writing by comparing values instead
 * of blocking signals.
 */
#include "Velto/settings/EditorSettingsTab.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/assistant/APIKeyForm.h"
#include "Velto/settings/SettingsTab.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/ClaudeAPI.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Typography.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace velto {

QString EditorSettings::sizeText(double points) {
    // Tested before rounding, because lround() has no defined result for NaN, infinity or a number
    // its type can't hold.
    if (!std::isfinite(points) || std::abs(points) > double(std::numeric_limits<int>::max())) {
        return QStringLiteral("— pt");
    }
    // Rounds to the nearest whole point, halves away from zero: 12.4 gives "12 pt" and 12.5 gives
    // "13 pt".
    return QString::number(std::lround(points)) + QStringLiteral(" pt");
}

EditorSettings::EditorSettings(DisplaySettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    QVBoxLayout* column = SettingsTab::page(this);

    auto* font = new SettingsTab::Section({}, this);
    auto* size = new QWidget(font);
    auto* sizeRow = new QHBoxLayout(size);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    m_slider = new QSlider(Qt::Horizontal, size);
    m_slider->setObjectName(QStringLiteral("editorFontSize"));
    // Set before valueChanged is connected: the new minimum moves a fresh slider from 0 to 10, and
    // with the connection in place, just building the page would store 10 as the font size.
    m_slider->setRange(10, 20);
    m_slider->setMinimumWidth(180);
    // Not reached by follow(), which blocks the slider's signals, so the size stored here is a
    // whole number from 10 to 20.
    connect(m_slider, &QSlider::valueChanged, this, [this](int points) {
        m_fontSize = points;
        // Through the display settings, so open query tabs take the size at once.
        m_settings.setEditorFontSize(double(points));
        showSize();
    });
    sizeRow->addWidget(m_slider, 1);
    m_sizeText = new QLabel(size);
    // A fixed width keeps the slider from changing length as the text beside it changes.
    m_sizeText->setFixedWidth(44);
    m_sizeText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(m_sizeText);
    font->addRow(new SettingLabel(QStringLiteral("Font size"), QStringLiteral("textformat.size"),
                                  displayColor(ConnectionColor::blue)),
                 size);
    m_sample = new QLabel(font);
    m_sample->setObjectName(QStringLiteral("sample"));
    m_sample->setTextFormat(Qt::RichText);
    m_sample->setText(SQLHighlighter::html(QString::fromUtf8(sampleSQL), SQLDialect::postgres));
    m_sample->setContentsMargins(0, 4, 0, 4);
    // A large size cuts the sample with "…" rather than widening the window.
    m_sample->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label gets its width from the layout and changes with the window, so eventFilter()
    // refits the sample at each resize.
    m_sample->installEventFilter(this);
    font->addRow(m_sample);
    column->addWidget(font);

    auto* typing = new SettingsTab::Section({}, this);
    m_completions = new QCheckBox(typing);
    m_completions->setObjectName(QStringLiteral("suggestsCompletions"));
    m_completions->setAccessibleName(QStringLiteral("Suggest completions while typing"));
    connect(m_completions, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setSuggestsCompletions(on); });
    typing->addRow(new SettingLabel(QStringLiteral("Suggest completions while typing"),
                                    QStringLiteral("text.badge.plus"),
                                    displayColor(ConnectionColor::purple)),
                   m_completions);
    m_wrap = new QCheckBox(typing);
    m_wrap->setObjectName(QStringLiteral("wrapsLines"));
    m_wrap->setAccessibleName(QStringLiteral("Wrap long lines"));
    connect(m_wrap, &QCheckBox::toggled, this, [this](bool on) { m_settings.setWrapsLines(on); });
    typing->addRow(new SettingLabel(QStringLiteral("Wrap long lines"),
                                    QStringLiteral("arrow.uturn.left"),
                                    displayColor(ConnectionColor::teal)),
                   m_wrap);
    // The keys in force here: Ctrl+Space first, the Mac's Control-Space as Meta+Space.
    typing->addRow(SettingsTab::note(
        QStringLiteral("Completions are always a Ctrl+Space (or Meta+Space) away.")));
    column->addWidget(typing);
    column->addStretch(1);
    // follow() touches the slider, both check boxes, the size label and the sample, so it is
    // connected and first called once they all exist.
    connect(&settings, &DisplaySettings::changed, this, &EditorSettings::follow);
    follow();
}

void EditorSettings::follow() {
    // Kept unrounded and unclamped for the label and the sample, while the slider shows the
    // nearest size it has. A stored 24 puts the slider at 20, yet the label reads "24 pt" and the
    // sample is drawn at 24.
    m_fontSize = m_settings.editorFontSize();
    if (std::isfinite(m_fontSize)) {
        // Without this the clamped position would be written back, so merely showing a stored 24
        // would turn it into 20. A size that is not finite leaves the slider where it was.
        const QSignalBlocker quiet(m_slider);
        // The bounds repeat the slider's range. They are long because lround() returns long and
        // std::clamp wants one type for all three.
        m_slider->setValue(int(std::clamp(std::lround(m_fontSize), 10L, 20L)));
    }
    {
        const QSignalBlocker quiet(m_completions);
        m_completions->setChecked(m_settings.suggestsCompletions());
    }
    {
        const QSignalBlocker quiet(m_wrap);
        m_wrap->setChecked(m_settings.wrapsLines());
    }
    showSize();
}

void EditorSettings::showSize() {
    m_sizeText->setText(sizeText(m_fontSize));
    // Other sizes never reach the sample's font, which falls back to the monospaced form of the
    // default font. The label still goes by sizeText(), so 250 reads "250 pt".
    const bool sized = std::isfinite(m_fontSize) && m_fontSize > 0 && m_fontSize < 200;
    m_sample->setFont(sized ? Typography::monospaced(m_fontSize) : Typography::monospaced(QFont()));
    // A new font changes how much text fits without the label being resized, so the resize filter
    // alone would miss it.
    fitSample();
}

void EditorSettings::fitSample() {
    // The plain text is cut first and coloured afterwards, since eliding HTML would measure its
    // tags as text and could split one. Starting from the whole sample each time lets a widened
    // label get its text back.
    const QString whole = QString::fromUtf8(sampleSQL);
    const QMargins margins = m_sample->contentsMargins();
    // Two pixels are held back as slack: with side margins of 0, a label 300 wide leaves 298 for
    // the text.
    const int room = m_sample->width() - margins.left() - margins.right() - 2;
    const QString shown = m_sample->width() > 0
                              ? m_sample->fontMetrics().elidedText(whole, Qt::ElideRight, room)
                              : whole;
    m_sample->setText(SQLHighlighter::html(shown, SQLDialect::postgres));
    m_sample->setToolTip(shown == whole ? QString() : whole);
}

bool EditorSettings::eventFilter(QObject* watched, QEvent* event) {
    // The label already has its new width when this event arrives. The event is passed on, so the
    // label still handles it too.
    if (watched == m_sample && event->type() == QEvent::Resize) {
        fitSample();
    }
    return QWidget::eventFilter(watched, event);
}

AISettings::AISettings(AssistantSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    QVBoxLayout* column = SettingsTab::page(this);

    auto* key = new SettingsTab::Section(QStringLiteral("Anthropic API key"), this);
    m_form = new APIKeyForm(settings, false, key);
    key->addRow(m_form);
    column->addWidget(key);

    auto* model = new SettingsTab::Section(QStringLiteral("Model"), this);
    auto* effort = new QWidget(model);
    auto* segments = new QHBoxLayout(effort);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(effort);
    for (ClaudeEffort e : ClaudeEfforts::allCases) {
        // One choice of three: read as radio buttons, chosen by the arrow keys too.
        auto* segment = new SegmentButton(ClaudeEfforts::title(e), effort);
        // The effort's number serves as the button id, which idToggled hands back for the cast to
        // ClaudeEffort.
        group->addButton(segment, int(e));
        segments->addWidget(segment);
        // effortSegment() and refresh() index this list by the effort's number, so allCases must
        // follow the enum's values from 0 up without gaps.
        m_effort << segment;
    }
    group->setExclusive(true);
    // Toggled, not clicked: a reader's toggle action checks a choice without a click.
    connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // Moving the choice emits twice, for the segment switched off and the one switched on;
        // only the second counts. The comparison keeps refresh() from storing the value it has
        // just read.
        if (checked && ClaudeEffort(id) != m_settings.effort()) {
            m_settings.setEffort(ClaudeEffort(id));
        }
    });
    model->addRow(new SettingLabel(QStringLiteral("Thinking"), QStringLiteral("brain"),
                                   displayColor(ConnectionColor::purple)),
                  effort);
    model->addRow(SettingsTab::note(
        QStringLiteral("Fast answers quickest and costs least. Thorough thinks longer about hard "
                       "questions such as slow plans. Requests use ") +
        ClaudeAPI::model + QStringLiteral(".")));
    column->addWidget(model);

    auto* sent = new SettingsTab::Section(QStringLiteral("What’s sent"), this);
    sent->addRow(new SettingLabel(QStringLiteral("Table, column, type, key and index definitions"),
                                  QStringLiteral("checkmark"),
                                  displayColor(ConnectionColor::green)),
                 nullptr);
    sent->addRow(new SettingLabel(QStringLiteral("The SQL, error or plan you ask about"),
                                  QStringLiteral("checkmark"),
                                  displayColor(ConnectionColor::green)),
                 nullptr);
    sent->addRow(new SettingLabel(QStringLiteral("Never rows or values from your tables"),
                                  QStringLiteral("xmark"), displayColor(ConnectionColor::red)),
                 nullptr);
    // The host comes from the settings' base URL, read once as the page is built.
    sent->addRow(SettingsTab::note(
        QStringLiteral("Requests go only to ") + settings.baseURL().host() +
        QStringLiteral(", and only when you press Send. Preview shows each request byte for byte. "
                       "Requests that Claude’s safety checks decline are retried on Anthropic’s "
                       "recommended fallback model.")));
    column->addWidget(sent);
    column->addStretch(1);

    connect(&settings, &AssistantSettings::effortChanged, this, &AISettings::refresh);
    refresh();
}

QAbstractButton* AISettings::effortSegment(ClaudeEffort effort) const {
    // value() gives null for a number outside the list.
    return m_effort.value(int(effort));
}

void AISettings::refresh() {
    for (ClaudeEffort e : ClaudeEfforts::allCases) {
        // The loop works in any order: an exclusive group ignores switching off its checked
        // button, and checking another clears it. Going from the first to the third, the first
        // call does nothing and the last moves the choice.
        m_effort[int(e)]->setChecked(e == m_settings.effort());
    }
}

} // namespace velto
