#pragma once

// What every tab of the settings window is made of: grouped sections of labelled rows, each
// row's label a title beside a small coloured symbol tile, and callout notes under them.

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velto {

/// The label of a settings row: the title, shown verbatim, beside a 22-point symbol tile.
class SettingLabel : public QWidget {
    Q_OBJECT
public:
    SettingLabel(const QString& title, const QString& symbol, const QColor& tint,
                 QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& symbol() const { return m_symbol; }
    const QColor& tint() const { return m_tint; }

private:
    QString m_title;
    QString m_symbol;
    QColor m_tint;
};

/// A symbol tile beside a title and a detail text: a tab's explanation in place of its rows.
class TileHeader : public QWidget {
    Q_OBJECT
public:
    TileHeader(const QString& symbol, const QColor& tint, const QString& title,
               const QString& detail, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
};

namespace SettingsTab {

/// One grouped section: a rounded box whose rows are laid out in `rows()`, with an optional
/// header above it.
class Section : public QWidget {
public:
    explicit Section(const QString& header = {}, QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return m_rows; }
    /// A row of the label on the leading side and the control on the trailing one.
    void addRow(SettingLabel* label, QWidget* control);
    void addRow(QWidget* whole);

private:
    QVBoxLayout* m_rows = nullptr;
};

/// A text in the callout font and the secondary style, wrapped.
QLabel* note(const QString& text, QWidget* parent = nullptr);

/// The tab's scrolling page around its sections; add sections to the returned layout.
QVBoxLayout* page(QWidget* tab);

} // namespace SettingsTab

} // namespace velto
