#include "testsupport/ViewCheck.h"

#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/DrawnText.h"
#include "VeltoUI/style/Palette.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QTreeView>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <typeinfo>
#include <utility>

namespace velto::test {

namespace {

// Delivers what is posted until a round delivers no layout, resize or move: Qt keeps what is
// posted during a round for the next, so a pane that refits itself on resize (and moves a
// piece to another line) settles only after as many rounds as its widgets are deep. Read
// earlier, a window showed a state that is never painted.
void settleLayouts() {
    struct Watch : QObject {
        bool moved = false;
        bool eventFilter(QObject*, QEvent* event) override {
            const QEvent::Type type = event->type();
            moved = moved || type == QEvent::LayoutRequest || type == QEvent::Resize ||
                    type == QEvent::Move;
            return false;
        }
    } watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    for (int round = 0; round < 64; ++round) {
        watch.moved = false;
        QCoreApplication::sendPostedEvents();
        if (!watch.moved) {
            break;
        }
    }
    QCoreApplication::instance()->removeEventFilter(&watch);
}

// The folder VELTO_VIEW_SNAPSHOTS names, where the checked states are saved as pictures for a
// person to look at; empty (nothing is drawn or written) when it is unset.
QString snapshotFolder() {
    return qEnvironmentVariable("VELTO_VIEW_SNAPSHOTS");
}

// A piece of a file name: a view's name may hold '/', spaces and quotes.
QString fileNamePart(QString text) {
    text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._]+")), QStringLiteral("-"));
    while (text.startsWith(QLatin1Char('.'))) {
        text.remove(0, 1);
    }
    return text.left(120);
}

// "Suite.Test" of the running test, parameters included ("Fonts/Suite.Test/Family").
QString testName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) {
        return QStringLiteral("no-test");
    }
    return fileNamePart(QString::fromUtf8(info->test_suite_name())) + QLatin1Char('.') +
           fileNamePart(QString::fromUtf8(info->name()));
}

// "Suite.Test--view" for one call of the check; a second call of the same test with the same
// view name gets "view-2", so that its pictures don't overwrite the first's.
QString snapshotStem(const QString& view) {
    static QHash<QString, int> calls;
    QString stem = testName() + QStringLiteral("--") + fileNamePart(view);
    if (const int call = ++calls[stem]; call > 1) {
        stem += QStringLiteral("-%1").arg(call);
    }
    return stem;
}

bool darkAppearance() {
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// The checked root's window as drawn, "<stem>--<appearance>--<width>.png".
void saveSnapshot(const QWidget& root, const QString& stem) {
    const QString dir = snapshotFolder();
    if (dir.isEmpty()) {
        return;
    }
    QWidget* window = root.window();
    const QString file =
        QStringLiteral("%1--%2--%3.png")
            .arg(stem, darkAppearance() ? QStringLiteral("dark") : QStringLiteral("light"))
            .arg(window->width());
    QDir().mkpath(dir);
    if (!window->grab().save(QDir(dir).filePath(file))) {
        ADD_FAILURE() << "The picture " << file.toStdString() << " could not be saved in "
                      << dir.toStdString();
    }
}

// Rounding in font metrics and layouts: a pixel either way is not a cut.
constexpr int slack = 1;

QString strippedMnemonics(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QString describe(const QWidget& widget, const QString& text) {
    QString out = QString::fromLatin1(widget.metaObject()->className());
    if (!widget.objectName().isEmpty()) {
        out += QLatin1Char('#') + widget.objectName();
    }
    QString shown = text.simplified();
    if (shown.size() > 60) {
        shown = shown.left(59) + QChar(0x2026);
    }
    if (!shown.isEmpty()) {
        out += QStringLiteral(" '") + shown + QLatin1Char('\'');
    }
    // Where it is: the nearest parent of the app's own, or one with a name.
    for (const QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
        const QString type = QString::fromLatin1(w->metaObject()->className());
        if (type.startsWith(QStringLiteral("velto::")) || !w->objectName().isEmpty()) {
            out += QStringLiteral(" in ") + type +
                   (w->objectName().isEmpty() ? QString() : QLatin1Char('#') + w->objectName());
            break;
        }
    }
    return out;
}

bool isSkipped(const QWidget* widget, const QWidget& root, const QStringList& skip) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && skip.contains(w->objectName())) {
            return true;
        }
        if (w == &root) {
            break;
        }
    }
    return false;
}

// The part of `widget` that its ancestors up to `root` let show, in root's coordinates.
QRect visibleRect(const QWidget& widget, const QWidget& root) {
    if (&widget == &root) {
        return root.rect();
    }
    QRect rect(widget.mapTo(&root, QPoint(0, 0)), widget.size());
    for (const QWidget* w = widget.parentWidget(); w && w != &root; w = w->parentWidget()) {
        rect &= QRect(w->mapTo(&root, QPoint(0, 0)), w->size());
    }
    return rect & root.rect();
}

// Whether `widget` is drawn in `root`: its parents lead there without passing another window
// (a sheet, a popup) or a parent that is no widget.
bool isWithin(const QWidget& widget, const QWidget& root) {
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        if (w == &root) {
            return true;
        }
        if (w->isWindow()) {
            return false;
        }
    }
    return false;
}

// Whether `widget` lies over an item view's rows (a row widget in its viewport).
bool isOverRows(const QWidget& widget, const QWidget& root) {
    for (const QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<const QAbstractItemView*>(w->parentWidget());
            view && view->viewport() == w) {
            return true;
        }
        if (w == &root) {
            return false;
        }
    }
    return false;
}

// A window a screen reader names when it opens: a dialog or sheet, or a floating panel. Menus
// and tooltips are read by their items and text.
bool isNamedWindow(const QWidget& widget) {
    if (!widget.isWindow()) {
        return false;
    }
    const Qt::WindowType type = widget.windowType();
    return qobject_cast<const QDialog*>(&widget) || type == Qt::Dialog || type == Qt::Sheet ||
           type == Qt::Tool;
}

bool isShown(const QWidget& widget, const QWidget& root) {
    return isWithin(widget, root) && (&widget == &root || widget.isVisibleTo(&root)) &&
           !visibleRect(widget, root).isEmpty();
}

// The colour a widget's text lies on: the fills of the widgets up the tree, down to the first
// opaque one, laid over each other.
QColor backgroundOf(const QWidget& widget) {
    QList<QColor> fills;
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
        if (w->autoFillBackground() || w->isWindow() || (area && area->viewport() == w)) {
            const QColor fill = w->palette().color(w->backgroundRole());
            if (fill.alpha() > 0) {
                fills.prepend(fill);
            }
            if (fill.alpha() == 255) {
                break;
            }
        }
    }
    QColor colour = QApplication::palette().color(QPalette::Window);
    for (const QColor& fill : fills) {
        colour = Palette::over(fill, colour);
    }
    return colour;
}

double neededContrast(const QFont& font) {
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    const bool large = points >= 18 || (points >= 14 && font.weight() >= QFont::DemiBold);
    return large ? 3.0 : 4.5;
}

bool layoutHolds(const QLayout& layout, const QWidget* widget) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (item->widget() == widget) {
            return true;
        }
        if (item->layout() && layoutHolds(*item->layout(), widget)) {
            return true;
        }
    }
    return false;
}

// A widget placed by hand over its parent's laid-out content: a notice, a toast, a badge.
bool isFloating(const QWidget& widget) {
    const QWidget* parent = widget.parentWidget();
    return !widget.isWindow() && parent && parent->layout() &&
           !layoutHolds(*parent->layout(), &widget);
}

struct Texts {
    QString text;
    bool rich = false;
};

Texts textOf(const QWidget& widget) {
    if (auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (!label->pixmap().isNull() || label->movie()) {
            return {};
        }
        const bool rich =
            label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        return {label->text(), rich};
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (auto* tool = qobject_cast<const QToolButton*>(button);
            tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
            return {};
        }
        return {strippedMnemonics(button->text())};
    }
    if (auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        return {combo->currentText()};
    }
    return {};
}

// The strongest contrast of a pixel `image` draws, laid over `bg`; none when it draws nothing.
// A picture that fills most of its square (a symbol on a tile) carries its own background:
// its symbol may read against its fill instead.
std::optional<double> drawnContrast(const QImage& image, const QColor& bg) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::optional<double> best;
    QList<QColor> seen;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) == 0) {
                continue;
            }
            const QColor colour = Palette::over(QColor::fromRgba(line[x]), bg);
            seen.append(colour);
            best = std::max(best.value_or(0.0), Palette::contrast(colour, bg));
        }
    }
    if (!seen.isEmpty() && seen.size() * 2 > argb.width() * argb.height()) {
        // The fill is the middle colour by lightness: the symbol is the lesser part.
        std::sort(seen.begin(), seen.end(), [](const QColor& a, const QColor& b) {
            return Palette::contrast(a, Qt::black) < Palette::contrast(b, Qt::black);
        });
        const QColor fill = seen[seen.size() / 2];
        for (const QColor& colour : std::as_const(seen)) {
            best = std::max(*best, Palette::contrast(colour, fill));
        }
    }
    return best;
}

QImage imageOf(const QVariant& decoration, const QSize& size, QIcon::Mode mode) {
    if (decoration.canConvert<QIcon>() && decoration.userType() == QMetaType::QIcon) {
        return decoration.value<QIcon>().pixmap(size, mode).toImage();
    }
    if (decoration.userType() == QMetaType::QPixmap) {
        return decoration.value<QPixmap>().toImage();
    }
    if (decoration.userType() == QMetaType::QImage) {
        return decoration.value<QImage>();
    }
    return {}; // a colour swatch, or nothing
}

// QObject::isSignalConnected is protected; a using-declaration in a derived class names it
// as a public member, and the member pointer applies to any QObject.
struct SignalPeek : QObject {
    using QObject::isSignalConnected;
};

bool isConnected(const QObject& object, const char* signature) {
    const QMetaObject* meta = object.metaObject();
    const int index = meta->indexOfSignal(QMetaObject::normalizedSignature(signature).constData());
    if (index < 0) {
        return false;
    }
    const auto connected = &SignalPeek::isSignalConnected;
    return (object.*connected)(meta->method(index));
}

bool followsClicks(const QObject& object, std::initializer_list<const char*> clicks,
                   std::initializer_list<const char*> changes) {
    const bool clicked = std::any_of(clicks.begin(), clicks.end(),
                                     [&](const char* s) { return isConnected(object, s); });
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [&](const char* s) { return isConnected(object, s); });
    return clicked && !changed;
}

class Checker {
public:
    Checker(QWidget& root, const ViewCheckOptions& options) : m_root(root), m_options(options) {
        const QFont app = QApplication::font();
        m_fixedFamily = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
        m_families << QFontInfo(app).family() << m_fixedFamily;
    }

    QStringList run() {
        // Guarded: reading a view's rows in each look moves the focus and the selection and
        // lets the loop run, and a widget the view drops then (a notice whose time is up) is
        // gone before its turn.
        QList<QPointer<QWidget>> widgets{&m_root};
        for (QWidget* child : m_root.findChildren<QWidget*>()) {
            widgets.append(child);
        }
        if (m_options.choices) {
            checkChoices(widgets);
        }
        for (const QPointer<QWidget>& guarded : widgets) {
            QWidget* widget = guarded.data();
            if (m_options.fit && widget && !isSkipped(widget, m_root, m_options.skip)) {
                checkOutside(*widget);
            }
            if (!widget || !isShown(*widget, m_root) || isSkipped(widget, m_root, m_options.skip)) {
                continue;
            }
            const Texts texts = textOf(*widget);
            const bool hasText = !texts.text.trimmed().isEmpty();
            const qsizetype faultsBefore = m_faults.size();
            if (m_options.fit && hasText) {
                checkFit(*widget, texts);
                checkSideways(*widget, texts);
            }
            if (m_options.fit) {
                checkTextBox(*widget);
                // A text already found cut says enough of its control.
                if (m_faults.size() == faultsBefore) {
                    checkSqueezed(*widget, texts);
                }
                if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                    checkField(*edit);
                }
            }
            if (m_options.fonts) {
                checkFont(*widget, texts, hasText);
                if (hasText) {
                    checkGlyphs(*widget, texts);
                }
            }
            // A row widget's colours are read with its view's rows, on what is painted under
            // it in each of their looks.
            const bool overRows =
                isOverRows(*widget, m_root) &&
                (qobject_cast<QLabel*>(widget) || dynamic_cast<const DrawnTexts*>(widget));
            if (m_options.contrast && hasText && widget->isEnabled() && !overRows) {
                checkContrast(*widget, texts);
            }
            if (m_options.contrast && m_options.documents && widget->isEnabled()) {
                if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
                    checkDocument(*widget, *plain->document(), *plain->viewport(),
                                  [plain](QPoint at) { return plain->cursorForPosition(at); });
                } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
                    checkDocument(*widget, *rich->document(), *rich->viewport(),
                                  [rich](QPoint at) { return rich->cursorForPosition(at); });
                }
            }
            if (m_options.icons && widget->isEnabled() &&
                !(overRows && qobject_cast<QLabel*>(widget))) {
                checkIcons(*widget, texts);
            }
            if (m_options.names) {
                checkName(*widget);
            }
            if (m_options.contrast) {
                if (auto* menu = qobject_cast<QMenu*>(widget)) {
                    checkMenuItems(*menu);
                }
            }
            if (m_options.covers && isFloating(*widget)) {
                m_floating.append(widget);
            }
            if (m_options.items) {
                if (auto* view = qobject_cast<QAbstractItemView*>(widget);
                    view && view->model() && !qobject_cast<QHeaderView*>(view)) {
                    checkLooks(*view);
                }
                if (const auto* painter = dynamic_cast<const DrawnTexts*>(widget)) {
                    // A scrolled painter's texts may lie outside its port: scrolled away, not cut.
                    for (const DrawnText& drawn : painter->drawnTexts()) {
                        checkDrawn(*widget, drawn, std::nullopt, true, !overRows);
                    }
                }
            }
        }
        if (m_options.covers) {
            checkCovers(widgets);
        }
        if (m_options.fonts && m_drawsFixed) {
            checkMonospacedRun();
        }
        return m_faults;
    }

private:
    void fault(const QString& kind, const QWidget& widget, const QString& text,
               const QString& why) {

        m_faults.append(kind + QStringLiteral(": ") + describe(widget, text) +
                        QStringLiteral(" (") + why + QLatin1Char(')'));
    }

    // A choice applies however it is made: by a click, a key, a reader's toggle action or
    // the program. One that follows only clicks shows what it doesn't do.
    void checkChoices(const QList<QPointer<QWidget>>& widgets) {
        QList<QButtonGroup*> groups;
        for (QButtonGroup* group : m_root.findChildren<QButtonGroup*>()) {
            groups.append(group);
        }
        for (const QPointer<QWidget>& guarded : widgets) {
            auto* button = qobject_cast<QAbstractButton*>(guarded.data());
            if (!button || isSkipped(button, m_root, m_options.skip)) {
                continue;
            }
            if (QButtonGroup* group = button->group(); group && !groups.contains(group)) {
                groups.append(group);
            }
            if (button->isCheckable() && followsClicks(*button, {"clicked(bool)"},
                                                       {"toggled(bool)", "stateChanged(int)",
                                                        "checkStateChanged(Qt::CheckState)"})) {
                fault(QStringLiteral("choice"), *button, button->text(),
                      QStringLiteral("a checkable button that follows clicked, not toggled"));
            }
        }
        for (QButtonGroup* group : groups) {
            const QList<QAbstractButton*> buttons = group->buttons();
            if (buttons.isEmpty() || isSkipped(buttons.first(), m_root, m_options.skip)) {
                continue;
            }
            if (followsClicks(*group, {"idClicked(int)", "buttonClicked(QAbstractButton*)"},
                              {"idToggled(int,bool)", "buttonToggled(QAbstractButton*,bool)"})) {
                QStringList texts;
                for (QAbstractButton* b : buttons) {
                    texts << b->text();
                }
                fault(QStringLiteral("choice"), *buttons.first(), texts.join(QStringLiteral(" | ")),
                      QStringLiteral("a button group that follows idClicked, not idToggled"));
            }
        }
    }

    void checkFit(QWidget& widget, const Texts& texts) {
        if (auto* label = qobject_cast<QLabel*>(&widget)) {
            checkLabel(*label, texts);
            return;
        }
        const QFontMetrics fm = widget.fontMetrics();
        int needed = fm.horizontalAdvance(texts.text);
        int room = widget.width();
        if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
            if (!button->icon().isNull()) {
                needed += button->iconSize().width() + 4;
            }
            // A segment is a radio drawn as a push button: no indicator beside its text.
            if (qobject_cast<QCheckBox*>(button) ||
                (qobject_cast<QRadioButton*>(button) && !qobject_cast<SegmentButton*>(button))) {
                needed +=
                    widget.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &widget) +
                    widget.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &widget);
            }
        } else if (qobject_cast<QComboBox*>(&widget)) {
            // The drop-down arrow's room.
            needed += 16;
        }
        if (needed > room + slack) {
            fault(QStringLiteral("cut"), widget, texts.text,
                  QStringLiteral("needs %1 px, has %2").arg(needed).arg(room));
        }
        if (fm.height() > widget.height() + 2) {
            fault(QStringLiteral("cut"), widget, texts.text,
                  QStringLiteral("needs %1 px high, has %2").arg(fm.height()).arg(widget.height()));
        }
    }

    // A disabled item reads as off: its text is drawn fainter than every enabled item's. In the
    // dark appearance Fusion's etch (a light copy of the text a pixel down and right) made
    // "Save" brighter than the enabled "Close Tab". Items are read by their strongest drawn
    // pixel against their fill; items with icons, separators, widget items and the item under
    // the keys (highlighted) are left out.
    void checkMenuItems(QMenu& menu) {
        const QImage drawn = menu.grab().toImage();
        struct Read {
            QAction* action;
            double contrast;
        };
        QList<Read> enabled;
        QList<Read> disabled;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->icon().isNull() ||
                qobject_cast<QWidgetAction*>(action) || action == menu.activeAction() ||
                action->text().trimmed().isEmpty()) {
                continue;
            }
            const QRect box = menu.actionGeometry(action);
            const std::optional<QColor> fill = fillOf(drawn, box);
            if (!fill) {
                continue;
            }
            const QColor ink = strongestIn(drawn, box, *fill).value_or(*fill);
            (action->isEnabled() ? enabled : disabled)
                .append({action, Palette::contrast(ink, *fill)});
        }
        if (enabled.isEmpty()) {
            return;
        }
        const Read faintest =
            *std::min_element(enabled.cbegin(), enabled.cend(),
                              [](const Read& a, const Read& b) { return a.contrast < b.contrast; });
        for (const Read& off : std::as_const(disabled)) {
            if (off.contrast + 0.05 >= faintest.contrast) {
                fault(QStringLiteral("disabled"), menu, strippedMnemonics(off.action->text()),
                      QStringLiteral("a disabled item drawn at %1:1, as strong as the enabled "
                                     "“%2” at %3:1")
                          .arg(off.contrast, 0, 'f', 2)
                          .arg(strippedMnemonics(faintest.action->text()))
                          .arg(faintest.contrast, 0, 'f', 2));
            }
        }
    }

    // A text laid out wholly outside a parent that has room, where no scrolling brings it in
    // (a row of facts pushed past the header's edge): shown to nobody, and no fault of any
    // other kind, since nothing of it is drawn.
    void checkOutside(QWidget& widget) {
        if (&widget == &m_root || !isWithin(widget, m_root) || !widget.isVisibleTo(&m_root) ||
            !visibleRect(widget, m_root).isEmpty() || widget.size().isEmpty()) {
            return;
        }
        const Texts texts = textOf(widget);
        if (texts.text.trimmed().isEmpty()) {
            return;
        }
        QRect rect(QPoint(0, 0), widget.size());
        for (QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
            if (area && area->viewport() == w) {
                return; // scrolled out of view
            }
            rect = QRect(widget.mapTo(w, QPoint(0, 0)), widget.size());
            if (!rect.intersects(w->rect())) {
                if (!w->size().isEmpty()) {
                    fault(QStringLiteral("cut"), widget, texts.text,
                          QStringLiteral("lies wholly outside the %1 that holds it")
                              .arg(QString::fromLatin1(w->metaObject()->className())));
                }
                return;
            }
            if (w == &m_root) {
                return;
            }
        }
    }

    // A push button or a segment laid out narrower than its title and its frame: a layout
    // given less room than its controls need squeezes them under their least size, and the
    // frame's edges then cover the title's ends ("al Tir | e per | Calls" at 800 px with the
    // inspector). A title wider than the whole button is a cut (checkFit).
    void checkSqueezed(QWidget& widget, const Texts& texts) {
        auto* button = qobject_cast<QAbstractButton*>(&widget);
        const bool framed =
            qobject_cast<QPushButton*>(&widget) || qobject_cast<SegmentButton*>(&widget);
        if (!button || !framed || texts.text.trimmed().isEmpty()) {
            return;
        }
        if (auto* push = qobject_cast<QPushButton*>(&widget); push && push->isFlat()) {
            return;
        }
        int least = widget.fontMetrics().horizontalAdvance(texts.text) + 2 * squeezeMargin;
        if (!button->icon().isNull()) {
            least += button->iconSize().width() + 4;
        }
        if (widget.width() + slack < least) {
            fault(QStringLiteral("squeezed"), widget, texts.text,
                  QStringLiteral("%1 px wide, under the %2 px its title and frame need")
                      .arg(widget.width())
                      .arg(least));
        }
    }

    // The room a framed button keeps each side of its title: its frame and a pixel or two.
    static constexpr int squeezeMargin = 3;

    // A field's text cut by its own box while it isn't being typed in: a name field of 80 px
    // in a header with room to spare showed "public.stomers", scrolled to its end.
    void checkField(QLineEdit& edit) {
        // A field that reads as text (frameless, as an inline name) or only shows a value; a
        // framed field the user types in scrolls like any other.
        if (edit.hasFrame() && !edit.isReadOnly()) {
            return;
        }
        if (edit.hasFocus() || edit.text().isEmpty() ||
            qobject_cast<QComboBox*>(edit.parentWidget()) ||
            qobject_cast<QAbstractSpinBox*>(edit.parentWidget()) ||
            edit.echoMode() != QLineEdit::Normal) {
            return;
        }
        QStyleOptionFrame option;
        option.initFrom(&edit);
        option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth,
                                                                       &option, &edit)
                                           : 0;
        QRect room = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
        room = room.marginsRemoved(edit.textMargins());
        // The field's own buttons (clear, a leading symbol) stand in it.
        for (const QWidget* side : edit.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (side->isVisibleTo(&edit) && side->width() < edit.width() / 2) {
                room.setWidth(room.width() - side->width());
            }
        }
        // QLineEdit's own margin on each side of the text.
        const int shown = room.width() - 2 * 2;
        const int needed = edit.fontMetrics().horizontalAdvance(edit.text());
        if (needed > shown + slack) {
            fault(QStringLiteral("cut"), edit, edit.text(),
                  QStringLiteral("a field's text needs %1 px, has %2").arg(needed).arg(shown));
        }
    }

    // A read-only box of a few lines (a statement preview, a message) that must be scrolled to
    // read them: it shows fewer lines than it holds, and fewer than five.
    void checkTextBox(QWidget& widget) {
        QTextDocument* document = nullptr;
        auto* box = qobject_cast<QAbstractScrollArea*>(&widget);
        if (auto* edit = qobject_cast<QTextEdit*>(&widget); edit && edit->isReadOnly()) {
            document = edit->document();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(&widget);
                   plain && plain->isReadOnly()) {
            document = plain->document();
        }
        if (!document || !box || box->verticalScrollBar()->maximum() <= 0) {
            return;
        }
        int lines = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            lines +=
                block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
        }
        // The document's margins hold no line.
        const int shown = int(box->viewport()->height() - 2 * document->documentMargin()) /
                          std::max(1, widget.fontMetrics().lineSpacing());
        if (shown < std::min(lines, 5)) {
            fault(QStringLiteral("cut"), widget, document->toPlainText(),
                  QStringLiteral("shows %1 of its %2 lines, to be scrolled").arg(shown).arg(lines));
        }
    }

    void checkLabel(QLabel& label, const Texts& texts) {
        // A label that lays out and cuts its own text with "…", keeping the whole of it in its
        // tooltip when cut.
        if (label.property("elides").toBool()) {
            return;
        }
        QRect area = label.contentsRect();
        const int margin = label.margin();
        area.adjust(margin, margin, -margin, -margin);
        if (texts.rich) {
            QTextDocument doc;
            doc.setDocumentMargin(0);
            doc.setDefaultFont(label.font());
            doc.setHtml(texts.text);
            if (label.wordWrap()) {
                doc.setTextWidth(area.width());
            }
            const QSizeF size = doc.size();
            const double width = label.wordWrap() ? doc.idealWidth() : size.width();
            if (width > area.width() + slack || size.height() > area.height() + 2 + slack) {
                fault(QStringLiteral("cut"), label, doc.toPlainText(),
                      QStringLiteral("needs %1x%2 px, has %3x%4")
                          .arg(std::ceil(width))
                          .arg(std::ceil(size.height()))
                          .arg(area.width())
                          .arg(area.height()));
            }
            return;
        }
        const QFontMetrics fm = label.fontMetrics();
        const QStringList lines = texts.text.split(QLatin1Char('\n'));
        int widest = 0;
        for (const QString& line : lines) {
            if (label.wordWrap()) {
                // A zero-width space is a break opportunity as a space is.
                const QString breakable = QString(line).replace(QChar(0x200B), QLatin1Char(' '));
                for (const QString& word : breakable.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                    widest = std::max(widest, fm.horizontalAdvance(word));
                }
            } else {
                widest = std::max(widest, fm.horizontalAdvance(line));
            }
        }
        const int high = label.wordWrap() ? label.heightForWidth(label.width()) -
                                                (label.height() - area.height())
                                          : int(lines.size()) * fm.lineSpacing() - fm.leading();
        if (widest > area.width() + slack) {
            fault(QStringLiteral("cut"), label, texts.text,
                  QStringLiteral("needs %1 px, has %2").arg(widest).arg(area.width()));
        } else if (high > area.height() + 2) {
            fault(QStringLiteral("cut"), label, texts.text,
                  QStringLiteral("needs %1 px high, has %2").arg(high).arg(area.height()));
        }
    }

    // Where a widget's text lies across it: a label's text takes only what it needs of its
    // box, placed by its alignment; any other widget's, the whole of it.
    static std::pair<int, int> inkSpan(const QWidget& widget, const Texts& texts) {
        const auto* label = qobject_cast<const QLabel*>(&widget);
        if (!label) {
            return {0, widget.width()};
        }
        const QRect area = label->contentsRect().adjusted(label->margin(), 0, -label->margin(), 0);
        int needed = 0;
        if (texts.rich) {
            QTextDocument doc;
            doc.setDocumentMargin(0);
            doc.setDefaultFont(label->font());
            doc.setHtml(texts.text);
            needed = int(std::ceil(doc.idealWidth()));
        } else {
            for (const QString& line : texts.text.split(QLatin1Char('\n'))) {
                needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
            }
        }
        needed = std::min(needed, area.width());
        const Qt::Alignment align =
            QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignRight) {
            return {area.right() + 1 - needed, area.right() + 1};
        }
        if (align & Qt::AlignHCenter) {
            const int left = area.left() + (area.width() - needed) / 2;
            return {left, left + needed};
        }
        return {area.left(), area.left() + needed};
    }

    // A text must end inside each parent that holds it: inside a scroll area's viewport
    // unless the area scrolls sideways, and inside every other parent always (a column of
    // fixed width in a narrower pane is cut off with nothing to show for it).
    void checkSideways(QWidget& widget, const Texts& texts) {
        const auto [inkLeft, inkRight] = inkSpan(widget, texts);
        for (QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
            const bool port = area && area->viewport() == w;
            // A strip without a bar that still scrolls (by the wheel, and to its selection)
            // says so. A text that wraps must wrap inside what the area shows: wrapped wider,
            // each of its lines must be scrolled across to be read.
            const auto* label = qobject_cast<const QLabel*>(&widget);
            if (port && (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
                         area->property("scrollsSideways").toBool())) {
                if (label && label->wordWrap()) {
                    const int right = widget.mapTo(w, QPoint(inkRight, 0)).x();
                    if (right > w->width() + slack) {
                        fault(QStringLiteral("cut"), widget, texts.text,
                              QStringLiteral("wraps %1 px past the side of the scroll area "
                                             "that shows it")
                                  .arg(right - w->width()));
                    }
                }
                return;
            }
            const int left = widget.mapTo(w, QPoint(inkLeft, 0)).x();
            const int right = left + (inkRight - inkLeft);
            if (right > w->width() + slack || left < -slack) {
                const int past = std::max(right - w->width(), -left);
                fault(QStringLiteral("cut"), widget, texts.text,
                      port ? QStringLiteral("ends %1 px past the side of a scroll area that "
                                            "doesn't scroll sideways")
                                 .arg(past)
                           : QStringLiteral("runs %1 px past the side of the %2 that holds it")
                                 .arg(past)
                                 .arg(QString::fromLatin1(w->metaObject()->className())));
                return;
            }
            if (port || w == &m_root) {
                return;
            }
        }
    }

    // Every character has a font here that draws it; else it shows as an empty box.
    void checkGlyphs(QWidget& widget, const Texts& texts) {
        const QList<uint> points = texts.text.toUcs4();
        for (const uint point : points) {
            const QChar::Category category = QChar::category(char32_t(point));
            if (point < 0x80 || category == QChar::Other_Control ||
                category == QChar::Other_Format || category == QChar::Separator_Space ||
                category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
                continue;
            }
            if (!isDrawable(point)) {
                const QString code =
                    QString::number(point, 16).toUpper().rightJustified(4, QLatin1Char('0'));
                fault(QStringLiteral("glyph"), widget, texts.text,
                      QStringLiteral("no font here draws U+%1").arg(code));
                return;
            }
        }
    }

    static bool isDrawable(uint point) {
        static QHash<uint, bool> known;
        const auto found = known.constFind(point);
        if (found != known.cend()) {
            return *found;
        }
        bool drawable = false;
        for (const QString& family : QFontDatabase::families()) {
            if (QFontMetrics(QFont(family)).inFontUcs4(point)) {
                drawable = true;
                break;
            }
        }
        known.insert(point, drawable);
        return drawable;
    }

    void noteFamily(const QString& family) {
        m_drawsFixed = m_drawsFixed || family == m_fixedFamily;
    }

    // "monospace" resolves to another family on another desktop (Noto Sans Mono, where
    // fontconfig finds it, has a taller line than DejaVu Sans Mono), so a view drawn in it is
    // read once in each: its test program is registered with MONOSPACED, and each run names
    // the family it asked fontconfig for.
    void checkMonospacedRun() {
        const QString asked = qEnvironmentVariable("VELTO_TEST_MONOSPACED_FAMILY");
        if (asked.isEmpty()) {
            fault(QStringLiteral("monospaced"), m_root, QString(),
                  QStringLiteral("draws in the monospaced family, but its test program is read in "
                                 "“%1” only: register it with MONOSPACED")
                      .arg(m_fixedFamily));
        } else if (asked != m_fixedFamily && qEnvironmentVariable("CI") == u"true") {
            fault(QStringLiteral("monospaced"), m_root, QString(),
                  QStringLiteral("the run asks for “%1” but “monospace” resolves to “%2”: is "
                                 "its font installed (scripts/bootstrap)?")
                      .arg(asked, m_fixedFamily));
        }
    }

    void checkFont(QWidget& widget, const Texts& texts, bool hasText) {
        const bool drawsText = hasText || qobject_cast<QLineEdit*>(&widget) ||
                               qobject_cast<QAbstractItemView*>(&widget) ||
                               qobject_cast<QPlainTextEdit*>(&widget) ||
                               qobject_cast<QTextEdit*>(&widget);
        if (!drawsText) {
            return;
        }
        const QFont font = widget.font();
        const QString family = QFontInfo(font).family();
        noteFamily(family);
        // setFamily(QString()) leaves a list holding one empty name: no family either.
        const bool noFamily = std::all_of(font.families().cbegin(), font.families().cend(),
                                          [](const QString& f) { return f.isEmpty(); }) &&
                              font.family().isEmpty();
        if (noFamily || !m_families.contains(family)) {
            fault(QStringLiteral("font"), widget, texts.text,
                  QStringLiteral("drawn in “%1”, not the app's family").arg(family));
        }
    }

    void checkContrast(QWidget& widget, const Texts& texts) {
        QPalette::ColorRole fgRole = widget.foregroundRole();
        QColor bg = backgroundOf(widget);
        if (auto* push = qobject_cast<QPushButton*>(&widget); push && !push->isFlat()) {
            fgRole = QPalette::ButtonText;
            bg = widget.palette().color(QPalette::Button);
        }
        if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
            fgRole = combo->isEditable() ? QPalette::Text : QPalette::ButtonText;
            bg = widget.palette().color(combo->isEditable() ? QPalette::Base : QPalette::Button);
        }
        const double needed = neededContrast(widget.font());
        QList<QColor> colours{widget.palette().color(fgRole)};
        if (texts.rich) {
            if (texts.text.contains(QStringLiteral("<a "))) {
                colours.append(widget.palette().color(QPalette::Link));
            }
            static const QRegularExpression inlineColour(
                QStringLiteral("color\\s*[:=]\\s*[\"']?(#[0-9a-fA-F]{6}|#[0-9a-fA-F]{3})\\b"));
            for (auto m = inlineColour.globalMatch(texts.text); m.hasNext();) {
                colours.append(QColor(m.next().captured(1)));
            }
        }
        for (const QColor& colour : colours) {
            const QColor fg = Palette::over(colour, bg);
            const double ratio = contrastRatio(fg.rgb(), bg.rgb());
            if (ratio + 1e-9 < needed) {
                fault(QStringLiteral("contrast"), widget, texts.text,
                      QStringLiteral("%1 on %2 is %3:1, needs %4:1")
                          .arg(fg.name(), bg.name())
                          .arg(ratio, 0, 'f', 2)
                          .arg(needed, 0, 'f', 1));
            }
        }
    }

    // The colour group a cell is painted with, as the style picks it: the inactive colours
    // for a view without focus (its option then lacks State_Active).
    static QPalette::ColorGroup cellGroup(const QStyleOptionViewItem& option) {
        if (!(option.state & QStyle::State_Enabled)) {
            return QPalette::Disabled;
        }
        return option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    }

    // The fill a cell's text lies on, as the style paints it: the selection in place of the
    // row's own fill, else the model's background over the view's base or alternate row.
    static QColor cellBackground(const QStyleOptionViewItem& option, const QModelIndex& index) {
        const QPalette::ColorGroup group = cellGroup(option);
        const QColor base = option.palette.color(
            group, option.features & QStyleOptionViewItem::Alternate ? QPalette::AlternateBase
                                                                     : QPalette::Base);
        if (option.state & QStyle::State_Selected) {
            return Palette::over(option.palette.color(group, QPalette::Highlight), base);
        }
        const QVariant fill = index.data(Qt::BackgroundRole);
        if (fill.canConvert<QBrush>() && fill.value<QBrush>().style() != Qt::NoBrush) {
            return Palette::over(fill.value<QBrush>().color(), base);
        }
        return base;
    }

    // The option a view hands its delegate for `index`, as far as the check needs it: the
    // view's font, palette and features, and its state, without State_Active while the view
    // lacks focus (as a view's own option has it, so a selection then paints inactive).
    static QStyleOptionViewItem viewOption(const QAbstractItemView& view, const QModelIndex& index,
                                           bool alternate) {
        QStyleOptionViewItem option;
        option.initFrom(view.viewport());
        option.font = view.font();
        option.fontMetrics = QFontMetrics(option.font);
        option.rect = view.visualRect(index);
        option.textElideMode = view.textElideMode();
        option.decorationSize = view.iconSize().isValid()
                                    ? view.iconSize()
                                    : QSize(view.style()->pixelMetric(QStyle::PM_SmallIconSize),
                                            view.style()->pixelMetric(QStyle::PM_SmallIconSize));
        if (view.property("wordWrap").toBool()) {
            option.features |= QStyleOptionViewItem::WrapText;
        }
        if (alternate) {
            option.features |= QStyleOptionViewItem::Alternate;
        }
        if (!view.hasFocus()) {
            option.state &= ~QStyle::State_Active;
        }
        if (!(index.flags() & Qt::ItemIsEnabled)) {
            option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        if (view.selectionModel() && view.selectionModel()->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        return option;
    }

    // The colour a box of `port` is filled with where nothing is drawn on it: its commonest
    // colour (a text's strokes are few of its box's pixels, and smoothed into many shades; a
    // box's edges are not enough, a capsule's round ends and half-pixel edges blend there).
    static std::optional<QColor> fillOf(const QImage& port, const QRect& box) {
        const qreal ratio = port.devicePixelRatio();
        const QRect at = QRect((QPointF(box.topLeft()) * ratio).toPoint(),
                               (QSizeF(box.size()) * ratio).toSize()) &
                         port.rect();
        if (at.isEmpty()) {
            return std::nullopt;
        }
        QHash<QRgb, int> counts;
        for (int y = at.top(); y <= at.bottom(); ++y) {
            for (int x = at.left(); x <= at.right(); ++x) {
                ++counts[port.pixel(x, y)];
            }
        }
        auto best = counts.cbegin();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > best.value()) {
                best = it;
            }
        }
        return QColor::fromRgb(best.key());
    }

    // The strongest colour drawn in a box of `port` against `bg`: what a painter that tells
    // nothing drew its text in, at best.
    // Whether `colour` lies between `fill` and `pen`, as an edge pixel of a glyph drawn in
    // `pen` does: the same share of the way in each channel, within rounding.
    static bool isBlend(const QColor& colour, const QColor& fill, const QColor& pen) {
        const int channels[3][3] = {{colour.red(), fill.red(), pen.red()},
                                    {colour.green(), fill.green(), pen.green()},
                                    {colour.blue(), fill.blue(), pen.blue()}};
        std::optional<double> share;
        for (const auto& c : channels) {
            const int span = c[2] - c[1];
            if (std::abs(span) < 24) {
                if (std::abs(c[0] - c[1]) > 6) {
                    return false;
                }
                continue;
            }
            const double t = double(c[0] - c[1]) / span;
            if (t < -0.02 || t > 1.02 || (share && std::abs(*share - t) > 0.06)) {
                return false;
            }
            share = share.value_or(t);
        }
        return share.has_value();
    }

    static std::optional<QColor> strongestIn(const QImage& port, const QRect& box,
                                             const QColor& bg) {
        const qreal ratio = port.devicePixelRatio();
        const QRect at = QRect((QPointF(box.topLeft()) * ratio).toPoint(),
                               (QSizeF(box.size()) * ratio).toSize()) &
                         port.rect();
        std::optional<QColor> best;
        double strongest = 1.0;
        for (int y = at.top(); y <= at.bottom(); ++y) {
            for (int x = at.left(); x <= at.right(); ++x) {
                const QColor colour = QColor::fromRgb(port.pixel(x, y));
                if (const double c = Palette::contrast(colour, bg); c > strongest) {
                    strongest = c;
                    best = colour;
                }
            }
        }
        return best;
    }

    // The indexes a view shows in its viewport, rows in the order drawn; at most a screenful.
    static QList<QModelIndex> shownIndexes(const QAbstractItemView& view) {
        QList<QModelIndex> out;
        const QAbstractItemModel* model = view.model();
        const QRect port = view.viewport()->rect();
        const auto* table = qobject_cast<const QTableView*>(&view);
        const auto* tree = qobject_cast<const QTreeView*>(&view);
        QList<QModelIndex> parents{view.rootIndex()};
        while (!parents.isEmpty() && out.size() < 2000) {
            const QModelIndex parent = parents.takeFirst();
            for (int row = 0; row < model->rowCount(parent) && out.size() < 2000; ++row) {
                if ((table && table->isRowHidden(row)) ||
                    (tree && tree->isRowHidden(row, parent))) {
                    continue;
                }
                for (int column = 0; column < model->columnCount(parent); ++column) {
                    if ((table && table->isColumnHidden(column)) ||
                        (tree && tree->isColumnHidden(column))) {
                        continue;
                    }
                    const QModelIndex index = model->index(row, column, parent);
                    if (view.visualRect(index).intersects(port)) {
                        out.append(index);
                    }
                    if (column == 0 && tree && tree->isExpanded(index)) {
                        parents.append(index);
                    }
                }
            }
        }
        return out;
    }

    void cellFault(const QAbstractItemView& view, const QModelIndex& index, const QString& text,
                   const QString& why) {
        fault(
            QStringLiteral("cut"), view, text,
            QStringLiteral("row %1, column %2: %3").arg(index.row()).arg(index.column()).arg(why));
    }

    // Whether the view draws its rows in turns of two fills, and `index`'s row the second.
    static bool isAlternate(const QAbstractItemView& view, const QModelIndex& index) {
        if (!view.alternatingRowColors()) {
            return false;
        }
        if (const auto* tree = qobject_cast<const QTreeView*>(&view)) {
            int above = 0;
            for (QModelIndex i = tree->indexAbove(index.siblingAtColumn(0));
                 i.isValid() && above < 4000; i = tree->indexAbove(i)) {
                ++above;
            }
            return above % 2;
        }
        if (const auto* table = qobject_cast<const QTableView*>(&view)) {
            return table->verticalHeader()->visualIndex(index.row()) % 2;
        }
        return index.row() % 2;
    }

    // The colour a cell's text is drawn in: the selection's text, else the model's colour or
    // the view's.
    static QColor cellText(const QStyleOptionViewItem& option, const QModelIndex& index) {
        const bool selected = option.state & QStyle::State_Selected;
        if (const QVariant colour = index.data(Qt::ForegroundRole);
            !selected && colour.canConvert<QBrush>() &&
            colour.value<QBrush>().style() != Qt::NoBrush) {
            return colour.value<QBrush>().color();
        }
        return option.palette.color(cellGroup(option),
                                    selected ? QPalette::HighlightedText : QPalette::Text);
    }

    // One look of a view's rows: as shown (every check), or with its shown rows selected
    // (colours only). `port` is the viewport as painted in it.
    void checkCells(QAbstractItemView& view, const QString& look, const QImage& port) {
        const bool shownLook = look.isEmpty();
        const bool wraps = view.property("wordWrap").toBool();
        const bool colours = m_options.contrast && view.isEnabled();
        // What an opaque widget over the rows hides (a pane's message over rows kept from an
        // earlier read) is not shown, and not read.
        QRegion hidden;
        for (QWidget* over : view.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (over->isVisibleTo(view.viewport()) && over->autoFillBackground()) {
                hidden += over->geometry();
            }
        }
        for (const QModelIndex& index : shownIndexes(view)) {
            const QRect rect = view.visualRect(index);
            if (hidden.intersects(rect)) {
                continue;
            }
            const QStyleOptionViewItem option = viewOption(view, index, isAlternate(view, index));
            const QString where = QStringLiteral("row %1, column %2%3: ")
                                      .arg(index.row())
                                      .arg(index.column())
                                      .arg(shownLook ? QString() : QStringLiteral(", ") + look);
            const bool readable =
                colours && (option.state & QStyle::State_Enabled) && !port.isNull();
            QAbstractItemDelegate* delegate = view.itemDelegateForIndex(index);
            if (const auto* drawn = dynamic_cast<const DrawnCellTexts*>(delegate)) {
                for (DrawnText text : drawn->drawnTexts(option, index)) {
                    // What the painter laid its text on, as painted (where the viewport shows
                    // the whole of its box).
                    if (const auto fill = fillOf(port, text.rect);
                        fill && readable && view.viewport()->rect().contains(text.rect)) {
                        text.background = *fill;
                    }
                    checkDrawn(view, text, rect, shownLook, readable, where);
                }
                continue;
            }
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.trimmed().isEmpty()) {
                continue;
            }
            QFont font = view.font();
            if (const QVariant f = index.data(Qt::FontRole); f.canConvert<QFont>()) {
                font = f.value<QFont>().resolve(font);
            }
            noteFamily(QFontInfo(font).family());
            // The stock delegate ends a line too long for its cell, or the last line that
            // fits when it wraps, with the view's "…"; a delegate of the app's own that
            // reports nothing is read by the room it asks for, and by the pixels it paints.
            const bool stock =
                delegate && delegate->metaObject() == &QStyledItemDelegate::staticMetaObject;
            // A subclass without a meta-object of its own still paints as it likes.
            const bool stockPaint = delegate && typeid(*delegate) == typeid(QStyledItemDelegate);
            if (shownLook) {
                const QFontMetrics fm(font);
                const QSize wanted = delegate ? delegate->sizeHint(option, index) : QSize();
                const bool elides = stock && view.textElideMode() != Qt::ElideNone;
                const bool columns =
                    qobject_cast<QTableView*>(&view) || qobject_cast<QTreeView*>(&view);
                if (fm.height() > rect.height() + 2) {
                    cellFault(view, index, text,
                              QStringLiteral("needs %1 px high, has %2")
                                  .arg(fm.height())
                                  .arg(rect.height()));
                } else if (!elides && columns && !wraps && wanted.width() > rect.width() + slack) {
                    cellFault(view, index, text,
                              QStringLiteral("needs %1 px, has %2")
                                  .arg(wanted.width())
                                  .arg(rect.width()));
                } else if (!elides && wanted.height() > rect.height() + 2) {
                    cellFault(view, index, text,
                              QStringLiteral("needs %1 px high, has %2")
                                  .arg(wanted.height())
                                  .arg(rect.height()));
                }
            }
            if (!readable) {
                continue;
            }
            if (stockPaint || !delegate) {
                checkColours(view, text, cellText(option, index), cellBackground(option, index),
                             font, where);
            } else if (const auto fill = fillOf(port, rect);
                       fill && view.viewport()->rect().contains(rect)) {
                // Only a whole cell: a cell cut by the viewport's edge may show none of its text.
                // Nothing drawn but the fill is a text drawn in it.
                QColor ink = strongestIn(port, rect, *fill).value_or(*fill);
                // A thin glyph ("8" in a light monospaced face, the "m" of "1m 6s") may cover
                // no pixel whole: its strongest pixel is the cell's text colour (the selection's
                // text, else the model's colour or the view's) blended with the fill, and it is
                // read in that colour. A pen of another colour shows as itself.
                if (const QColor pen = cellText(option, index); isBlend(ink, *fill, pen)) {
                    ink = pen;
                }
                checkColours(view, text, ink, *fill, font, where);
            }
        }
    }

    // The widgets a view shows over its rows (a list's row widgets): their texts and symbols
    // against what is painted under them in `look`.
    void checkRowWidgets(QAbstractItemView& view, const QString& look, const QImage& port) {
        if (!m_options.contrast || !view.isEnabled() || port.isNull()) {
            return;
        }
        const QString where = look.isEmpty() ? QString() : look + QStringLiteral(": ");
        QWidget* viewport = view.viewport();
        for (QWidget* widget : viewport->findChildren<QWidget*>()) {
            if (!isShown(*widget, m_root) || !widget->isEnabled() ||
                isSkipped(widget, m_root, m_options.skip)) {
                continue;
            }
            const QRect box(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            // Only a whole row widget: one cut by the viewport's edge is scrolled past.
            if (!viewport->rect().contains(box)) {
                continue;
            }
            const Texts texts = textOf(*widget);
            if (!texts.text.trimmed().isEmpty() && qobject_cast<QLabel*>(widget)) {
                if (const auto fill = fillOf(port, box)) {
                    checkColours(*widget, texts.text,
                                 widget->palette().color(widget->foregroundRole()), *fill,
                                 widget->font(), where);
                }
            }
            if (const auto* painter = dynamic_cast<const DrawnTexts*>(widget)) {
                for (const DrawnText& drawn : painter->drawnTexts()) {
                    const QRect at = drawn.rect.translated(box.topLeft());
                    if (const auto fill = fillOf(port, at);
                        fill && !drawn.text.trimmed().isEmpty()) {
                        checkColours(*widget, drawn.text, drawn.colour, *fill, drawn.font, where);
                    }
                }
            }
            auto* label = qobject_cast<QLabel*>(widget);
            if (m_options.icons && label && !label->pixmap().isNull() &&
                label->pixmap().deviceIndependentSize().width() <= 64 &&
                !label->property("decorative").toBool()) {
                if (const auto fill = fillOf(port, box)) {
                    if (const auto ratio = drawnContrast(label->pixmap().toImage(), *fill);
                        ratio && *ratio < 3.0) {
                        fault(QStringLiteral("icon"), *widget, widget->toolTip(),
                              where + QStringLiteral("drawn at %1:1 on %2, needs 3:1")
                                          .arg(*ratio, 0, 'f', 2)
                                          .arg(fill->name()));
                    }
                }
            }
        }
    }

    // Every look of a view's rows: as shown, then its shown rows selected, with the view's
    // focus and without (a delegate or row widget that colours its texts for one of them
    // vanishes into the other's fill). The selection, the focus and the active window are put
    // back afterwards.
    void checkLooks(QAbstractItemView& view) {
        const auto painted = [&](const QString& look) {
            // What the selection and the focus change posted (row widgets' re-tints).
            QCoreApplication::sendPostedEvents();
            // The picture and the rows' boxes from one layout: a list lays out its rows again
            // only when asked where one is, so a picture taken before that shows the rows as
            // they were (a row whose height follows the width, after a scroll bar came or went).
            const auto boxes = [&] {
                QList<QRect> out;
                for (const QModelIndex& index : shownIndexes(view)) {
                    out.append(view.visualRect(index));
                }
                return std::pair(view.viewport()->size(), out);
            };
            QImage port;
            for (int tries = 0; m_options.contrast && tries < 4; ++tries) {
                const auto before = boxes();
                port = view.viewport()->grab().toImage();
                QCoreApplication::sendPostedEvents();
                if (boxes() == before) {
                    break;
                }
            }
            // The looks' pictures beside the passes', where asked for.
            if (const QString dir = snapshotFolder();
                !dir.isEmpty() && !port.isNull() && !look.isEmpty()) {
                static int taken = 0;
                const QString name = fileNamePart(QStringLiteral("%1 %2 %3")
                                                      .arg(++taken, 4, 10, QLatin1Char('0'))
                                                      .arg(describe(view, QString()), look));
                const QDir rows(dir + QStringLiteral("/rows"));
                QDir().mkpath(rows.path());
                port.save(rows.filePath(testName() + QStringLiteral("--") + name +
                                        QStringLiteral(".png")));
            }
            return port;
        };
        QImage port = painted(QString());
        checkCells(view, QString(), port);
        checkRowWidgets(view, QString(), port);
        QItemSelectionModel* selection = view.selectionModel();
        if (!m_options.contrast || !m_options.selections || !selection ||
            view.selectionMode() == QAbstractItemView::NoSelection || !view.isEnabled()) {
            return;
        }
        QItemSelection rows;
        for (const QModelIndex& index : shownIndexes(view)) {
            if (index.flags() & Qt::ItemIsSelectable) {
                rows.select(index, index);
            }
        }
        if (rows.isEmpty()) {
            return;
        }
        const QItemSelection before = selection->selection();
        const QPointer<QItemSelectionModel> selectionGuard(selection);
        const QPointer<QWidget> focus = QApplication::focusWidget();
        const QPointer<QWidget> active = QApplication::activeWindow();
        const QPointer<QAbstractItemView> guard(&view);
        bool activated = false;
        selection->select(rows, QItemSelectionModel::ClearAndSelect);
        if (guard && view.focusPolicy() != Qt::NoFocus) {
            if (!view.window()->isActiveWindow()) {
                QApplication::setActiveWindow(view.window());
                activated = true;
            }
            view.setFocus(Qt::OtherFocusReason);
            if (guard && view.hasFocus()) {
                port = painted(QStringLiteral("selected"));
                checkCells(view, QStringLiteral("selected"), port);
                checkRowWidgets(view, QStringLiteral("selected"), port);
            }
        }
        if (guard && view.hasFocus()) {
            view.clearFocus();
        }
        if (guard) {
            port = painted(QStringLiteral("selected without focus"));
            checkCells(view, QStringLiteral("selected without focus"), port);
            checkRowWidgets(view, QStringLiteral("selected without focus"), port);
        }
        if (guard && selectionGuard && view.selectionModel() == selection) {
            selection->select(before, QItemSelectionModel::ClearAndSelect);
        }
        if (activated) {
            QApplication::setActiveWindow(active.data());
        }
        if (focus) {
            focus->setFocus(Qt::OtherFocusReason);
        }
        QCoreApplication::sendPostedEvents();
    }

    void checkColours(const QWidget& widget, const QString& text, const QColor& colour,
                      const QColor& background, const QFont& font, const QString& where) {
        const QColor bg = background.alpha() == 255
                              ? background
                              : Palette::over(background, backgroundOf(widget));
        const QColor fg = Palette::over(colour, bg);
        const double ratio = contrastRatio(fg.rgb(), bg.rgb());
        const double needed = neededContrast(font);
        if (ratio + 1e-9 < needed) {
            fault(QStringLiteral("contrast"), widget, text,
                  where + QStringLiteral("%1 on %2 is %3:1, needs %4:1")
                              .arg(fg.name(), bg.name())
                              .arg(ratio, 0, 'f', 2)
                              .arg(needed, 0, 'f', 1));
        }
    }

    // A text a painter reports: shown whole or cut with "…" where a cut is allowed, within
    // its box, its box within `room` (the cell or the widget).
    // `layout` asks for the fit and font checks, `colours` for the contrast; `where` leads the
    // contrast fault's reason.
    void checkDrawn(const QWidget& widget, const DrawnText& drawn, std::optional<QRect> room,
                    bool layout = true, bool colours = true, const QString& where = QString()) {
        if (drawn.text.trimmed().isEmpty()) {
            return;
        }
        if (!layout) {
            if (colours) {
                checkColours(widget, drawn.text, drawn.colour, drawn.background, drawn.font, where);
            }
            return;
        }
        const QFontMetrics fm(drawn.font);
        const QString whole = drawn.text.simplified();
        const QString shown = drawn.shown.simplified();
        QString why;
        if (shown != whole && !drawn.mayElide) {
            why = QStringLiteral("shows “%1” of it, where a cut does not read").arg(drawn.shown);
        } else if (shown != whole && !shown.endsWith(QChar(0x2026))) {
            why = QStringLiteral("shows “%1” of it with no “…”").arg(drawn.shown);
        } else if (drawn.wraps) {
            const QRect needed = fm.boundingRect(QRect(0, 0, drawn.rect.width(), 100000),
                                                 Qt::TextWordWrap, drawn.shown);
            if (needed.height() > drawn.rect.height() + 2 ||
                needed.width() > drawn.rect.width() + slack) {
                why = QStringLiteral("needs %1x%2 px, has %3x%4")
                          .arg(needed.width())
                          .arg(needed.height())
                          .arg(drawn.rect.width())
                          .arg(drawn.rect.height());
            }
        } else if (const int width = fm.horizontalAdvance(drawn.shown);
                   width > drawn.rect.width() + slack) {
            why = QStringLiteral("needs %1 px, has %2").arg(width).arg(drawn.rect.width());
        } else if (fm.height() > drawn.rect.height() + 2) {
            why = QStringLiteral("needs %1 px high, has %2")
                      .arg(fm.height())
                      .arg(drawn.rect.height());
        }
        if (why.isEmpty() && room &&
            !room->adjusted(-slack, -slack, slack, slack).contains(drawn.rect)) {
            why = QStringLiteral("its box %1,%2 %3x%4 lies outside %5,%6 %7x%8")
                      .arg(drawn.rect.x())
                      .arg(drawn.rect.y())
                      .arg(drawn.rect.width())
                      .arg(drawn.rect.height())
                      .arg(room->x())
                      .arg(room->y())
                      .arg(room->width())
                      .arg(room->height());
        }
        if (!why.isEmpty()) {
            fault(QStringLiteral("cut"), widget, drawn.text, why);
        }
        if (colours && m_options.contrast && widget.isEnabled()) {
            checkColours(widget, drawn.text, drawn.colour, drawn.background, drawn.font, where);
        }
        noteFamily(QFontInfo(drawn.font).family());
        if (m_options.fonts && !m_families.contains(QFontInfo(drawn.font).family())) {
            fault(QStringLiteral("font"), widget, drawn.text,
                  QStringLiteral("drawn in “%1”, not the app's family")
                      .arg(QFontInfo(drawn.font).family()));
        }
    }

    // The colours of a text document: its default text colour, and the colours its formats
    // and its layouts' added formats (a highlighter's) give its characters.
    void checkDocument(QWidget& widget, const QTextDocument& document, QWidget& viewport,
                       const std::function<QTextCursor(QPoint)>& cursorAt) {
        if (document.isEmpty()) {
            return;
        }
        const QColor bg = backgroundOf(viewport);
        // Only what is drawn: a highlighter colours the lines in sight.
        const QTextBlock first = cursorAt(QPoint(0, 0)).block();
        const QTextBlock last = cursorAt(QPoint(viewport.width(), viewport.height())).block();
        QList<std::pair<QColor, QString>> colours{
            {widget.palette().color(QPalette::Text), first.text()}};
        const auto add = [&](const QTextCharFormat& format, const QString& text) {
            if (format.hasProperty(QTextFormat::ForegroundBrush) &&
                format.foreground().style() != Qt::NoBrush && !text.trimmed().isEmpty()) {
                const QColor colour = format.foreground().color();
                if (std::none_of(colours.begin(), colours.end(),
                                 [&](const auto& c) { return c.first == colour; })) {
                    colours.append({colour, text});
                }
            }
        };
        int blocks = 0;
        for (QTextBlock block = first; block.isValid() && blocks < 500;
             block = block.next(), ++blocks) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                add(it.fragment().charFormat(), it.fragment().text());
            }
            if (block.layout()) {
                for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
                    add(range.format, block.text().mid(range.start, range.length));
                }
            }
            if (block == last) {
                break;
            }
        }
        const double needed = neededContrast(widget.font());
        for (const auto& [colour, text] : std::as_const(colours)) {
            const QColor fg = Palette::over(colour, bg);
            const double ratio = contrastRatio(fg.rgb(), bg.rgb());
            if (ratio + 1e-9 < needed) {
                fault(QStringLiteral("contrast"), widget, text,
                      QStringLiteral("%1 on %2 is %3:1, needs %4:1")
                          .arg(fg.name(), bg.name())
                          .arg(ratio, 0, 'f', 2)
                          .arg(needed, 0, 'f', 1));
            }
        }
    }

    void iconFault(QWidget& widget, const QString& text, double ratio, const QColor& bg) {
        fault(
            QStringLiteral("icon"), widget, text,
            QStringLiteral("drawn at %1:1 on %2, needs 3:1").arg(ratio, 0, 'f', 2).arg(bg.name()));
    }

    // Icons that stand alone: an icon-only button's, a symbol picture's, and the items' icons
    // of a list or tree.
    void checkIcons(QWidget& widget, const Texts& texts) {
        constexpr double needed = 3.0;
        if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
            if (button->icon().isNull() || !texts.text.trimmed().isEmpty()) {
                return;
            }
            auto* tool = qobject_cast<QToolButton*>(button);
            auto* push = qobject_cast<QPushButton*>(button);
            const bool panel =
                (tool && (!tool->autoRaise() || tool->isChecked())) || (push && !push->isFlat());
            const QColor bg =
                panel ? widget.palette().color(QPalette::Button) : backgroundOf(widget);
            const QImage image = button->icon()
                                     .pixmap(button->iconSize(), QIcon::Normal,
                                             button->isChecked() ? QIcon::On : QIcon::Off)
                                     .toImage();
            if (const auto ratio = drawnContrast(image, bg); ratio && *ratio < needed) {
                iconFault(widget,
                          widget.toolTip().isEmpty() ? widget.accessibleName() : widget.toolTip(),
                          *ratio, bg);
            }
            return;
        }
        if (auto* label = qobject_cast<QLabel*>(&widget)) {
            const QPixmap pixmap = label->pixmap();
            // Symbols, not pictures.
            if (pixmap.isNull() || pixmap.deviceIndependentSize().width() > 64 ||
                label->property("decorative").toBool()) {
                return;
            }
            const QColor bg = backgroundOf(widget);
            if (const auto ratio = drawnContrast(pixmap.toImage(), bg); ratio && *ratio < needed) {
                iconFault(widget, widget.toolTip(), *ratio, bg);
            }
            return;
        }
        auto* view = qobject_cast<QAbstractItemView*>(&widget);
        if (!view || !view->model()) {
            return;
        }
        const QAbstractItemModel* model = view->model();
        auto* tree = qobject_cast<QTreeView*>(view);
        QSize size = view->iconSize();
        if (!size.isValid()) {
            const int metric = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
            size = QSize(metric, metric);
        }
        const QColor base = backgroundOf(*view->viewport());
        const QRect port = view->viewport()->rect();
        int budget = 400;
        // Depth first through the shown rows; the first weak icon of a view is its fault.
        std::function<bool(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            const int rows = model->rowCount(parent);
            const int columns = std::min(model->columnCount(parent), 8);
            for (int row = 0; row < rows && budget > 0; ++row) {
                for (int column = 0; column < columns; ++column, --budget) {
                    const QModelIndex index = model->index(row, column, parent);
                    if (!view->visualRect(index).intersects(port)) {
                        continue;
                    }
                    const bool selected =
                        view->selectionModel() && view->selectionModel()->isSelected(index);
                    QColor bg = base;
                    if (selected) {
                        bg = view->palette().color(QPalette::Highlight);
                    } else if (const QVariant fill = index.data(Qt::BackgroundRole);
                               fill.canConvert<QBrush>() &&
                               fill.value<QBrush>().style() != Qt::NoBrush) {
                        bg = Palette::over(fill.value<QBrush>().color(), base);
                    }
                    const QImage image = imageOf(index.data(Qt::DecorationRole), size,
                                                 selected ? QIcon::Selected : QIcon::Normal);
                    if (image.isNull()) {
                        continue;
                    }
                    if (const auto ratio = drawnContrast(image, bg); ratio && *ratio < needed) {
                        iconFault(widget, index.data(Qt::DisplayRole).toString(), *ratio, bg);
                        return true;
                    }
                }
                const QModelIndex first = model->index(row, 0, parent);
                if (tree && tree->isExpanded(first) && walk(first)) {
                    return true;
                }
            }
            return false;
        };
        walk(view->rootIndex());
    }

    // What a screen reader reads as the widget's name: AT-SPI hands on the interface's Name.
    // Qt's own interfaces answer for a combo box on Linux with its current text, whatever
    // label or accessible name it has, so neither is taken on trust here.
    static QString spokenName(QWidget& widget) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    void checkName(QWidget& widget) {
        // A window of its own the user works in (a sheet, a floating panel) is announced by
        // its name when it opens.
        if (&widget == &m_root && isNamedWindow(widget) && spokenName(widget).trimmed().isEmpty()) {
            fault(QStringLiteral("name"), widget, widget.windowTitle(),
                  QStringLiteral("a window with no accessible name"));
        }
        const bool field = qobject_cast<QComboBox*>(&widget) || qobject_cast<QLineEdit*>(&widget) ||
                           qobject_cast<QAbstractSpinBox*>(&widget) ||
                           qobject_cast<QSlider*>(&widget);
        if (field) {
            // A line edit inside a combo box or spin box is named by its owner.
            if (qobject_cast<QLineEdit*>(&widget) &&
                (qobject_cast<QComboBox*>(widget.parentWidget()) ||
                 qobject_cast<QAbstractSpinBox*>(widget.parentWidget()))) {
                return;
            }
            // Named by its label (or its name), not by the value it holds.
            const QString name = spokenName(widget);
            const auto* combo = qobject_cast<QComboBox*>(&widget);
            const QString value = !combo              ? QString()
                                  : combo->lineEdit() ? combo->lineEdit()->text()
                                                      : combo->currentText();
            if (!name.trimmed().isEmpty() && name == value) {
                fault(QStringLiteral("name"), widget, value,
                      QStringLiteral("a field read by its value, not named by its label"));
            } else if (name.trimmed().isEmpty()) {
                const auto* edit = qobject_cast<QLineEdit*>(&widget);
                fault(QStringLiteral("name"), widget, edit ? edit->placeholderText() : QString(),
                      QStringLiteral("a field with no accessible name or label"));
            }
            return;
        }
        if (qobject_cast<QPlainTextEdit*>(&widget) || qobject_cast<QTextEdit*>(&widget)) {
            if (spokenName(widget).trimmed().isEmpty()) {
                const auto* plain = qobject_cast<QPlainTextEdit*>(&widget);
                const auto* rich = qobject_cast<QTextEdit*>(&widget);
                fault(QStringLiteral("name"), widget,
                      plain ? plain->document()->firstBlock().text()
                            : rich->document()->firstBlock().text(),
                      QStringLiteral("a text with no accessible name"));
            }
            return;
        }
        if (qobject_cast<QAbstractButton*>(&widget)) {
            // A line edit's side buttons (its clear button, a leading symbol) take no focus;
            // assistive technology reaches them through the field, which carries the name.
            if (qobject_cast<QLineEdit*>(widget.parentWidget()) &&
                widget.focusPolicy() == Qt::NoFocus) {
                return;
            }
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
            const QString name = iface ? iface->text(QAccessible::Name) : widget.accessibleName();
            if (name.trimmed().isEmpty()) {
                fault(QStringLiteral("name"), widget, widget.toolTip(),
                      QStringLiteral("a button with no accessible name"));
            }
            return;
        }
        // Painted texts are no text to assistive technology unless the painter names them.
        if (const auto* painter = dynamic_cast<const DrawnTexts*>(&widget)) {
            const QList<DrawnText> drawn = painter->drawnTexts();
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
            const QString name = iface ? iface->text(QAccessible::Name) : widget.accessibleName();
            if (!drawn.isEmpty() && name.trimmed().isEmpty()) {
                fault(QStringLiteral("name"), widget, drawn.first().text,
                      QStringLiteral("paints texts with no accessible name"));
            }
            return;
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(&widget);
            view && !qobject_cast<QHeaderView*>(view) && spokenName(widget).trimmed().isEmpty()) {
            fault(QStringLiteral("name"), widget, QString(),
                  QStringLiteral("a list with no accessible name"));
        } else if (!view && (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
                   widget.isEnabled() && !widget.focusProxy() &&
                   spokenName(widget).trimmed().isEmpty()) {
            // Any other control the keys stop at (a scroll area, a pane) says what it is.
            fault(QStringLiteral("name"), widget, QString(),
                  QStringLiteral("a Tab stop with no accessible name"));
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(&widget); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            const QModelIndex root = view->rootIndex();
            const int rows = std::min(model->rowCount(root), 20);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = model->index(row, 0, root);
                const QString text = model->data(index, Qt::AccessibleTextRole).toString().isEmpty()
                                         ? model->data(index, Qt::DisplayRole).toString()
                                         : model->data(index, Qt::AccessibleTextRole).toString();
                if (text.trimmed().isEmpty() && view->visualRect(index).isValid() &&
                    model->columnCount(root) > 0) {
                    fault(QStringLiteral("name"), widget, QString(),
                          QStringLiteral("row %1 has no text for assistive technology").arg(row));
                    return;
                }
            }
        }
    }

    bool isInside(const QWidget* widget, const QWidget* ancestor) const {
        for (const QWidget* w = widget; w; w = w->parentWidget()) {
            if (w == ancestor) {
                return true;
            }
        }
        return false;
    }

    // Whether `floating` paints anything: a filled background, or text of its own.
    bool paints(const QWidget& floating) const {
        if (floating.autoFillBackground()) {
            return true;
        }
        for (QWidget* child : floating.findChildren<QWidget*>()) {
            if (child->isVisibleTo(&floating) && !textOf(*child).text.trimmed().isEmpty()) {
                return true;
            }
        }
        return !textOf(floating).text.trimmed().isEmpty();
    }

    void checkCovers(const QList<QPointer<QWidget>>& widgets) {
        for (QWidget* floating : std::as_const(m_floating)) {
            // A popover the user opened (the command palette, a tip) lies over the content
            // on purpose, as a menu does.
            if (!floating || !paints(*floating) || floating->property("popover").toBool()) {
                continue;
            }
            const QWidget* parent = floating->parentWidget();
            const QRect top = visibleRect(*floating, m_root);
            const QObjectList& order = parent->children();
            const qsizetype floatingAt = order.indexOf(floating);
            for (QWidget* other : widgets) {
                if (!other || other == floating || isInside(other, floating) ||
                    isInside(floating, other) || !isInside(other, parent) ||
                    !isShown(*other, m_root) || isSkipped(other, m_root, m_options.skip)) {
                    continue;
                }
                const bool control = qobject_cast<QAbstractButton*>(other) ||
                                     qobject_cast<QComboBox*>(other) ||
                                     qobject_cast<QLineEdit*>(other);
                const QString text = textOf(*other).text;
                if (!control && text.trimmed().isEmpty()) {
                    continue;
                }
                // Which of the parent's children holds `other`: drawn under the floating widget
                // when it comes first.
                const QWidget* holder = other;
                while (holder->parentWidget() != parent) {
                    holder = holder->parentWidget();
                }
                if (order.indexOf(holder) > floatingAt) {
                    continue;
                }
                if (top.intersects(visibleRect(*other, m_root))) {
                    fault(QStringLiteral("covered"), *other, text,
                          QStringLiteral("under %1")
                              .arg(describe(*floating, textOf(*floating).text)));
                }
            }
        }
    }

    QWidget& m_root;
    const ViewCheckOptions& m_options;
    QStringList m_families;
    QString m_fixedFamily;
    bool m_drawsFixed = false;
    QList<QPointer<QWidget>> m_floating;
    QStringList m_faults;
};

} // namespace

QStringList viewFaults(QWidget& root, const ViewCheckOptions& options) {
    // Layouts asked for since the last turn of the loop run first, as before a frame is drawn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return Checker(root, options).run();
}

void expectReadable(QWidget& root, const QString& view, const ViewCheckOptions& options) {
    const QStringList faults = viewFaults(root, options);
    if (!snapshotFolder().isEmpty()) {
        saveSnapshot(root, snapshotStem(view));
    }
    for (const QString& fault : faults) {
        ADD_FAILURE() << view.toStdString() << ": " << fault.toStdString();
    }
}

void expectReadableEverywhere(QWidget& root, const QString& view, const ViewCheckOptions& asked) {
    ViewCheckOptions options = asked;
    options.icons = true;
    options.documents = true;
    QStringList found;
    const QString stem = snapshotFolder().isEmpty() ? QString() : snapshotStem(view);
    const auto check = [&](const QString& where) {
        // What the palette change and the resize posted (polish, layouts, queued re-tints),
        // and what those posted in turn: a pane that rebuilds its header for its new width
        // is read once it has.
        settleLayouts();
        // A window that isn't shown hands its children their new sizes only as it is drawn:
        // read before that, a pane was read at its old width, its header not yet refitted.
        if (QWidget* drawn = root.window(); !drawn->isVisible()) {
            (void)drawn->grab(QRect(0, 0, 1, 1));
            QCoreApplication::sendPostedEvents();
        }
        const QStringList faults = viewFaults(root, options);
        if (!stem.isEmpty()) {
            saveSnapshot(root, stem);
        }
        for (const QString& fault : faults) {
            // A fault seen in an earlier pass is told once.
            if (!found.contains(fault)) {
                found.append(fault);
                ADD_FAILURE() << view.toStdString() << " (" << where.toStdString()
                              << "): " << fault.toStdString();
            }
        }
    };
    QWidget* window = root.window();
    const QPalette light = QApplication::palette();
    const QSize shown = window->size();
    // The shown width, the narrowest the window allows, then the widths asked for that it can
    // take; each in both appearances, starting in the one the last width ended in.
    QList<int> widths = {shown.width()};
    const int narrowest = std::max(window->minimumWidth(), window->minimumSizeHint().width());
    if (narrowest > 0 && narrowest < shown.width()) {
        widths.append(narrowest);
    }
    for (const int width : options.widths) {
        if (!widths.contains(width) && width >= narrowest && width <= window->maximumWidth()) {
            widths.append(width);
        }
    }
    bool dark = false;
    const auto pass = [&] {
        for (int pass = 0; pass < 2; ++pass) {
            check(QStringLiteral("%1, %2 px wide")
                      .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                      .arg(window->width()));
            if (pass == 0) {
                dark = !dark;
                Palette::applyToApp(dark ? Palette::darkAppearance() : light);
            }
        }
    };
    for (const int width : widths) {
        if (width != window->width()) {
            window->resize(width, std::max(shown.height(), window->minimumHeight()));
            if (window->layout()) {
                window->layout()->activate();
            }
        }
        pass();
    }
    // As a tab's page: made as narrow as the workspace makes it, past what its layout asks.
    if (!options.pageWidths.isEmpty()) {
        const QSize least = window->minimumSize();
        QLayout* layout = window->layout();
        const QLayout::SizeConstraint constraint =
            layout ? layout->sizeConstraint() : QLayout::SetDefaultConstraint;
        if (layout) {
            layout->setSizeConstraint(QLayout::SetNoConstraint);
        }
        window->setMinimumSize(0, 0);
        for (const int width : options.pageWidths) {
            window->resize(width, std::max(shown.height(), least.height()));
            if (layout) {
                layout->activate();
            }
            pass();
        }
        if (layout) {
            layout->setSizeConstraint(constraint);
        }
        window->setMinimumSize(least);
    }
    if (dark) {
        Palette::applyToApp(light);
    }
    if (window->size() != shown) {
        window->resize(shown);
    }
    QCoreApplication::sendPostedEvents();
    if (window->layout()) {
        window->layout()->activate();
    }
}

double contrastRatio(unsigned rgbA, unsigned rgbB) {
    return Palette::contrast(QColor::fromRgb(rgbA), QColor::fromRgb(rgbB));
}

} // namespace velto::test
