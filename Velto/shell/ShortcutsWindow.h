#pragma once

#include "Velto/app/KeyboardShortcuts.h"
#include "VeltoUI/style/DrawnText.h"

#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velto {

/// Draws key caps in a row; assistive technology reads them as one text, the keys' spoken
/// names ("Control Enter").
class KeyCapsWidget : public QWidget, public DrawnTexts {
    Q_OBJECT
public:
    explicit KeyCapsWidget(QStringList keys, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QList<DrawnText> drawnTexts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<int> capWidths() const;
    QList<QRectF> caps() const;
    QColor capFill() const;
    QColor capUnder() const;
    QColor capText() const;
    QStringList m_keys;
};

/// The searchable reference of key combinations. Each time it is shown it walks the menu
/// bar that `mainMenu` gives (the frontmost window's) and adds the fixed groups.
class ShortcutsView : public QWidget {
    Q_OBJECT
public:
    using MainMenu = std::function<QList<QAction*>()>;
    explicit ShortcutsView(MainMenu mainMenu, QWidget* parent = nullptr);

    /// Rebuilds the sections from the menu bar.
    void load();
    void setSearch(const QString& text);
    const QList<ShortcutSection>& sections() const { return m_sections; }
    /// What the list shows now.
    QList<ShortcutSection> shownSections() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    MainMenu m_mainMenu;
    QList<ShortcutSection> m_sections;
    QLineEdit* m_search = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QLabel* m_empty = nullptr;
};

} // namespace velto
