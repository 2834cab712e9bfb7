#pragma once

// The Data tab: the data grids' font, size, row density, NULL text and date display, bound
// straight to the display settings, with a small grid that previews them as they change.

#include "Velto/app/GridStyle.h"
#include "VeltoUI/style/DrawnText.h"

#include <QList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QSlider;

namespace velto {

class DisplaySettings;

/// A few rows drawn in the look of a grid style; the "deleted_at" column goes through the
/// settings' date display. A NULL cell (absent text) shows the style's NULL text in italics.
class GridPreview : public QWidget, public DrawnTexts {
    Q_OBJECT
public:
    using Row = QList<std::optional<QString>>;
    GridPreview(GridStyle style, QList<Row> rows, const DisplaySettings& settings,
                QWidget* parent = nullptr);

    void setStyle(const GridStyle& style);
    const GridStyle& style() const { return m_style; }
    /// The shown text of a cell: the date column through the settings' cell text.
    QString cellText(int column, const QString& value) const;

    /// The three sample rows.
    static QList<Row> sampleRows();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// Each column's width: its set width, widened to its title and its widest value in the
    /// fonts in force, so a value reads whole.
    QList<int> columnWidths() const;
    QList<DrawnText> drawnTexts() const override;
    /// The width it is shown in: the e-mail column gives way first, down to a floor, so the
    /// others read whole without scrolling. 0: no limit.
    void setRoom(int width);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GridStyle m_style;
    QList<Row> m_rows;
    const DisplaySettings& m_settings;
    int m_room = 0;
};

class DataSettings : public QWidget {
    Q_OBJECT
public:
    explicit DataSettings(DisplaySettings& settings, QWidget* parent = nullptr);

    /// "12.5 pt", "13 pt": the locale's number with no or one fraction digit.
    static QString sizeText(double points);

    QComboBox* fontPicker() const { return m_font; }
    QSlider* sizeSlider() const { return m_size; }
    QLabel* sizeLabel() const { return m_sizeText; }
    /// "Compact", "Regular", "Roomy".
    QAbstractButton* densitySegment(GridStyle::Density density) const;
    QComboBox* nullPicker() const { return m_null; }
    QComboBox* datePicker() const { return m_dates; }
    GridPreview* preview() const { return m_preview; }

private:
    void refresh();

    DisplaySettings& m_settings;
    QComboBox* m_font = nullptr;
    QSlider* m_size = nullptr;
    QLabel* m_sizeText = nullptr;
    QList<QAbstractButton*> m_density;
    QComboBox* m_null = nullptr;
    QComboBox* m_dates = nullptr;
    GridPreview* m_preview = nullptr;
};

} // namespace velto
