/*
 * Paints key combinations as rows of rounded caps and lists them by section under a search field.
 * Showing the view collects the sections afresh from the menu actions and the fixed groups; that
 * and each change of the search text end in the same rebuild, which throws the rows away and makes
 * them again from the filtered sections. For the caps, one width calculation feeds both the size
 * hint and the rectangles, and the rectangles feed both the painting and the reported texts, so
 * these stay in step.
 */
#include "Velto/shell/ShortcutsWindow.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto {

namespace {

// Also the least width of a cap, so a narrow single character gets a square one.
constexpr int kCapHeight = 22;
constexpr int kCapGap = 3;

// Measuring, painting and reporting all use this font; widths measured in another could let a
// key's text spill out of its cap.
QFont capFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(9); // 12 points on a 96-dpi screen
    f.setWeight(QFont::Medium);
    return f;
}

// The caps are painted, so without this a screen reader meets an unnamed panel: the row
// would read its title and never its keys.
QAccessibleInterface* keyCapsAccessible(const QString& className, QObject* object) {
    // The name must match the one the meta object reports, namespace included, so renaming the
    // class means changing this string too.
    if (className == QLatin1String("velto::KeyCapsWidget") && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
    }
    // Null leaves the object to the other factories, so other widgets keep their usual interface.
    return nullptr;
}

} // namespace

KeyCapsWidget::KeyCapsWidget(QStringList keys, QWidget* parent)
    : QWidget(parent), m_keys(std::move(keys)) {
    // The static's initialiser runs once, for the first widget made, so the factory isn't added
    // again for each row. It comes before the accessible name is set, since that change can
    // already make assistive technology ask for the interface.
    static const bool installed = [] {
        QAccessible::installFactory(keyCapsAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(KeyboardShortcuts::spokenNames(m_keys));
}

QList<int> KeyCapsWidget::capWidths() const {
    const QFontMetrics metrics(capFont(font()));
    QList<int> widths;
    for (const QString& key : m_keys) {
        // Names longer than one character get 6 pixels on each side: a text 30 wide makes a cap of
        // 42, while a single character 8 wide stays at the minimum of 22.
        const int padding = key.size() > 1 ? 12 : 0;
        widths << std::max(kCapHeight, metrics.horizontalAdvance(key) + padding);
    }
    return widths;
}

QSize KeyCapsWidget::sizeHint() const {
    int width = 0;
    for (int w : capWidths()) {
        width += w + kCapGap;
    }
    // The loop adds a gap after each cap, so the last one is taken off: widths 42 and 22 give 45 +
    // 25 - 3 = 67. Without keys the sum would be -3, hence the floor at 0.
    return {std::max(0, width - kCapGap), kCapHeight};
}

QList<QRectF> KeyCapsWidget::caps() const {
    QList<QRectF> out;
    int x = 0;
    for (int width : capWidths()) {
        // The half-pixel inset puts the one-pixel border on whole pixels and inside the cap: a cap
        // of 42 has its outline from 0.5 to 41.5, and the stroke covers 0 to 42.
        out << QRectF(x + 0.5, 0.5, width - 1, kCapHeight - 1);
        x += width + kCapGap;
    }
    return out;
}

QColor KeyCapsWidget::capFill() const {
    QColor fill = palette().color(QPalette::Mid);
    fill.setAlphaF(0.6f * 0.35f);
    return fill;
}

// The fill is translucent, so the text's contrast has to be judged against the fill laid over the
// window's background.
QColor KeyCapsWidget::capUnder() const {
    return Palette::over(capFill(), palette().color(QPalette::Window));
}

QColor KeyCapsWidget::capText() const {
    // The faint text colour reads at about 4.3:1 on the cap's wash; a shade more reads.
    return Palette::readable(palette().color(QPalette::PlaceholderText), capUnder());
}

QList<DrawnText> KeyCapsWidget::drawnTexts() const {
    QList<DrawnText> out;
    const QList<QRectF> rects = caps();
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        // There is one rectangle per key, in the same order. Aligning grows each back to whole
        // pixels, so 0.5 to 41.5 is reported as 0 to 42.
        out << DrawnText{
            m_keys[i],  m_keys[i], rects[i].toAlignedRect(), capFont(font()), capText(),
            capUnder(), false};
    }
    return out;
}

void KeyCapsWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(capFont(font()));
    const QColor stroke = palette().color(QPalette::Mid);
    const QColor text = capText();
    const QList<QRectF> rects = caps();
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        QPainterPath path;
        path.addRoundedRect(rects[i], 5, 5);
        // The fill goes first so that the border is drawn over it, and the text comes last.
        p.fillPath(path, capFill());
        p.setPen(QPen(stroke, 1));
        p.drawPath(path);
        p.setPen(text);
        p.drawText(rects[i], Qt::AlignCenter, m_keys[i]);
    }
}

ShortcutsView::ShortcutsView(MainMenu mainMenu, QWidget* parent)
    : QWidget(parent), m_mainMenu(std::move(mainMenu)) {
    auto* layout = new QVBoxLayout(this);
    m_search = searchField(QStringLiteral("Search shortcuts"), nullptr);
    layout->addWidget(m_search);
    auto* scroll = new QScrollArea;
    scroll->setAccessibleName(QStringLiteral("Shortcuts"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    scroll->setWidget(m_list);
    layout->addWidget(scroll, 1);
    // Shares the space below the search field with the scroll area; rebuild shows one of the two
    // at a time.
    m_empty = new QLabel;
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->hide();
    layout->addWidget(m_empty, 1);
    setMinimumSize(460, 360);
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
}

void ShortcutsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

void ShortcutsView::load() {
    // Without a menu function the list holds just the fixed sections.
    m_sections = KeyboardShortcuts::menuSections(m_mainMenu ? m_mainMenu() : QList<QAction*>{});
    m_sections += KeyboardShortcuts::fixedSections();
    rebuild();
}

void ShortcutsView::setSearch(const QString& text) {
    // The rebuild follows from textChanged, so setting the text it already has does nothing.
    m_search->setText(text);
}

QList<ShortcutSection> ShortcutsView::shownSections() const {
    return KeyboardShortcuts::filteredSections(m_sections, m_search->text());
}

void ShortcutsView::rebuild() {
    // takeAt hands over the item but not its widget, so both are deleted; deleting a group box
    // takes its rows with it. The trailing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<ShortcutSection> shown = shownSections();
    for (const ShortcutSection& section : shown) {
        auto* box = new QGroupBox(section.title);
        auto* form = new QFormLayout(box);
        form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        form->setLabelAlignment(Qt::AlignLeft);
        form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (const Shortcut& s : section.shortcuts) {
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* title = new QLabel(s.title);
            auto* keys = new KeyCapsWidget(s.keys);
            // The title tells what the keys do, as a label tells a field's purpose.
            keys->setAccessibleDescription(s.title);
            title->setBuddy(keys);
            h->addWidget(title, 1);
            h->addWidget(keys);
            row->setAccessibleName(s.title + QStringLiteral(", ") +
                                   KeyboardShortcuts::spokenNames(s.keys));
            form->addRow(row);
        }
        m_listLayout->addWidget(box);
    }
    // Takes up the spare height so that a few sections stay at the top instead of spreading out.
    m_listLayout->addStretch(1);
    // The message is for a search that matches nothing. Before the first load there are no
    // sections at all, and a search set then leaves the list showing.
    const bool nothing = shown.isEmpty() && !m_sections.isEmpty();
    m_empty->setText(QStringLiteral("No Results for “%1”").arg(m_search->text().trimmed()));
    m_empty->setVisible(nothing);
    // The scroll area put the list into its viewport, so the grandparent is the scroll area
    // itself. Another widget in between would make this hide the wrong one.
    m_list->parentWidget()->parentWidget()->setVisible(!nothing);
}

} // namespace velto
