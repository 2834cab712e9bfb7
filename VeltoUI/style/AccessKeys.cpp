#include "VeltoUI/style/AccessKeys.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

namespace velto::AccessKeys {

namespace {

// The text a button had when this gave it its key: a different text is the caller's.
constexpr char kGiven[] = "veltoAccessKeyText";

// Marks a key in `text`, whose ampersands are already doubled.
QString marked(QString text, QSet<QChar>& taken) {
    for (const bool wordStart : {true, false}) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'&') {
                ++i; // the escaped pair
                continue;
            }
            const QChar c = text[i].toLower();
            const bool startsWord = i == 0 || !text[i - 1].isLetterOrNumber();
            // Never a digit: in a title digits are data (a PID, a count), not its words.
            if (!c.isLetter() || (wordStart && !startsWord) || taken.contains(c)) {
                continue;
            }
            taken.insert(c);
            text.insert(i, u'&');
            return text;
        }
    }
    return text;
}

// The text without its mark; doubled ampersands stay.
QString unmarked(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out += QStringLiteral("&&");
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

bool givenHere(const QPushButton& button) {
    return button.property(kGiven).toString() == button.text();
}

// Windows whose letters are their own business: menus take plain letters, tips take none.
// A popover is a popup too, and its buttons are keyed as a window's.
bool takesKeys(const QWidget& window) {
    const Qt::WindowType type = window.windowType();
    return !qobject_cast<const QMenu*>(&window) && type != Qt::ToolTip && type != Qt::SplashScreen;
}

// The letter of an Alt+letter key, lower-cased.
std::optional<QChar> altLetter(const QKeySequence& key) {
    if (key.count() != 1 || key[0].keyboardModifiers() != Qt::AltModifier) {
        return std::nullopt;
    }
    const QString text = QKeySequence(key[0].key()).toString();
    if (text.size() != 1 || !text[0].isLetterOrNumber()) {
        return std::nullopt;
    }
    return text[0].toLower();
}

} // namespace

QString withAccessKey(const QString& title, QSet<QChar>& taken) {
    QString text = title;
    text.replace(u'&', QStringLiteral("&&"));
    return marked(std::move(text), taken);
}

std::optional<QChar> markedKey(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') {
            continue;
        }
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return std::nullopt;
}

void assign(QWidget& window) {
    if (!takesKeys(window)) {
        return;
    }
    QSet<QChar> taken;
    const auto take = [&taken](const QString& text) {
        if (const auto key = markedKey(text)) {
            taken.insert(*key);
        }
    };
    QList<QPushButton*> buttons;
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (w->window() != &window || !w->isVisibleTo(&window)) {
            continue;
        }
        if (auto* push = qobject_cast<QPushButton*>(w)) {
            if (!push->text().isEmpty() && (givenHere(*push) || !markedKey(push->text()))) {
                buttons.append(push);
                continue;
            }
        }
        if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (const QAction* action : bar->actions()) {
                if (action->isVisible()) {
                    take(action->text());
                }
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            take(button->text());
            // A button drawn without a text of its own may carry its key as a shortcut.
            if (auto key = altLetter(button->shortcut())) {
                taken.insert(*key);
            }
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->buddy()) {
                take(label->text());
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            take(group->title());
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                take(tabs->tabText(i));
            }
        }
    }
    // The keys given before stay where they still are unique, so a key the user learnt
    // doesn't move when another button shows up.
    QList<QPushButton*> unkeyed;
    for (QPushButton* button : std::as_const(buttons)) {
        const std::optional<QChar> key =
            givenHere(*button) ? markedKey(button->text()) : std::nullopt;
        if (key && !taken.contains(*key)) {
            taken.insert(*key);
        } else {
            unkeyed.append(button);
        }
    }
    for (QPushButton* button : std::as_const(unkeyed)) {
        const QString text = marked(unmarked(button->text()), taken);
        button->setText(text);
        button->setProperty(kGiven, text);
    }
}

void assign(QMenu& menu) {
    QSet<QChar> taken;
    QList<QAction*> unkeyed;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || action->text().isEmpty()) {
            continue;
        }
        if (const auto key = markedKey(action->text())) {
            taken.insert(*key);
        } else {
            unkeyed.append(action);
        }
    }
    for (QAction* action : std::as_const(unkeyed)) {
        action->setText(marked(action->text(), taken));
    }
}

Keeper::Keeper(QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
}

Keeper::~Keeper() {
    if (qApp) {
        qApp->removeEventFilter(this);
    }
}

bool Keeper::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::ShortcutOverride && type != QEvent::Paint) {
        return false;
    }
    if (!watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::Paint) {
        // A button retitled since it was keyed (Cancel turned Done) has lost its mark: it is
        // keyed again before anyone waits for it, not only once Alt is pressed.
        auto* push = qobject_cast<QPushButton*>(widget);
        if (push && !push->text().isEmpty() && !givenHere(*push) && !markedKey(push->text()) &&
            takesKeys(*push->window())) {
            later(push->window());
        }
        return false;
    }
    if (type == QEvent::Show) {
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            assign(*menu);
            return false;
        }
        if (widget->isWindow() || qobject_cast<QPushButton*>(widget)) {
            later(widget->window());
        }
        return false;
    }
    // The override goes up from the focused widget to its window: one pass, at the first.
    const auto* key = static_cast<QKeyEvent*>(event);
    QWidget* focus = QApplication::focusWidget();
    if ((key->modifiers() & Qt::AltModifier) && !key->isAutoRepeat() &&
        (widget == focus || (!focus && widget->isWindow()))) {
        assign(*widget->window());
    }
    return false;
}

void Keeper::later(QWidget* window) {
    for (const QPointer<QWidget>& due : std::as_const(m_due)) {
        if (due == window) {
            return;
        }
    }
    const bool first = m_due.isEmpty();
    m_due.append(window);
    if (!first) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        const QList<QPointer<QWidget>> due = std::exchange(m_due, {});
        for (const QPointer<QWidget>& window : due) {
            if (window && window->isVisible()) {
                assign(*window);
            }
        }
    });
}

} // namespace velto::AccessKeys
