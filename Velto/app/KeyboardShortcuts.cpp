/*
 * Builds the rows of a keyboard shortcut reference and searches them. menuSections() walks the
 * menus recursively and turns each visible command's keys into key caps through keyCaps(), while
 * fixedSections() supplies a constant list in the same shape. filteredSections() narrows either
 * list by a search text, and spokenNames() turns a row's caps into words. Nothing is cached, so
 * each call to menuSections() reflects the actions as they are then.
 */
#include "Velto/app/KeyboardShortcuts.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace velto::KeyboardShortcuts {

namespace {

// Folds case and strips marks, so that "cafe" finds "Café".
QString folded(const QString& text) {
    // Decomposition splits "é" into "e" and a separate accent, which the loop can then drop.
    // Without it the accented letter would be one character and stay.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) {
            out.append(c);
        }
    }
    // Titles and search text must both pass through here, or they would not compare equal.
    return out.toCaseFolded();
}

// Trims only these two characters at the ends; blanks inside stay, and a text of nothing but
// blanks becomes empty.
QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(text[from])) {
        ++from;
    }
    while (to > from && blank(text[to - 1])) {
        --to;
    }
    return text.mid(from, to - from);
}

// A menu title without its access-key mark ("&Run" → "Run", "A && B" → "A & B").
QString withoutAccessKey(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and copies the next character unseen, so the second "&" of a pair
        // survives. A lone "&" at the very end has nothing to mark and is kept.
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        out.append(text[i]);
    }
    return out;
}

// Appends in menu order, with the commands of submenus in the place of the submenu, so all depths
// share one flat list.
void collect(const QMenu* menu, QList<Shortcut>& rows) {
    for (QAction* action : menu->actions()) {
        // A hidden submenu is skipped here too, with everything inside it.
        if (action->isSeparator() || !action->isVisible()) {
            continue;
        }
        if (const QMenu* sub = action->menu<QMenu*>()) {
            collect(sub, rows);
            continue;
        }
        const QString title = withoutAccessKey(action->text());
        // shortcut() is the first of the action's shortcuts, so this drops commands that have no
        // key.
        if (title.isEmpty() || action->shortcut().isEmpty()) {
            continue;
        }
        // One row per key in force: a command with a Linux key and its Meta form lists both.
        for (const QKeySequence& sequence : action->shortcuts()) {
            // Only the first key combination of a sequence is shown.
            const QStringList caps = keyCaps(sequence[0]);
            if (caps.isEmpty()) {
                continue;
            }
            Shortcut row{title, caps};
            // Different keys can have the same caps: Return and Enter both read "Enter", so a
            // command bound to both gets one row.
            if (!rows.contains(row)) {
                rows.append(row);
            }
        }
    }
}

} // namespace

QStringList keyCaps(QKeyCombination combination) {
    const Qt::Key key = combination.key();
    // Empty caps tell collect() to leave the key out.
    if (key == Qt::Key_unknown || key == 0) {
        return {};
    }
    QStringList caps;
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    // The order of these checks is the order of the caps: Ctrl+Shift+P gives "Shift", "Ctrl", "P".
    if (mods & Qt::MetaModifier) {
        caps << QStringLiteral("Meta");
    }
    if (mods & Qt::AltModifier) {
        caps << QStringLiteral("Alt");
    }
    if (mods & Qt::ShiftModifier) {
        caps << QStringLiteral("Shift");
    }
    if (mods & Qt::ControlModifier) {
        caps << QStringLiteral("Ctrl");
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        caps << QStringLiteral("Enter");
        break;
    case Qt::Key_Backspace:
        caps << QStringLiteral("Backspace");
        break;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab; the Shift cap comes from the modifier, so the key itself is
    // plain "Tab".
    case Qt::Key_Backtab:
        caps << QStringLiteral("Tab");
        break;
    case Qt::Key_Escape:
        caps << QStringLiteral("Esc");
        break;
    case Qt::Key_Space:
        caps << QStringLiteral("Space");
        break;
    case Qt::Key_Up:
        caps << QStringLiteral("↑");
        break;
    case Qt::Key_Down:
        caps << QStringLiteral("↓");
        break;
    case Qt::Key_Left:
        caps << QStringLiteral("←");
        break;
    case Qt::Key_Right:
        caps << QStringLiteral("→");
        break;
    case Qt::Key_Delete:
        caps << QStringLiteral("Delete");
        break;
    case Qt::Key_Home:
        caps << QStringLiteral("Home");
        break;
    case Qt::Key_End:
        caps << QStringLiteral("End");
        break;
    case Qt::Key_PageUp:
        caps << QStringLiteral("Page Up");
        break;
    case Qt::Key_PageDown:
        caps << QStringLiteral("Page Down");
        break;
    default:
        // Portable text does not depend on the user's language, so letters, digits and function
        // keys read the same everywhere.
        caps << QKeySequence(key).toString(QKeySequence::PortableText).toUpper();
        break;
    }
    return caps;
}

QList<ShortcutSection> menuSections(const QList<QAction*>& topLevel) {
    QList<ShortcutSection> sections;
    for (QAction* action : topLevel) {
        const QMenu* menu = action->menu<QMenu*>();
        // Top-level actions that open no menu have no section.
        if (!menu) {
            continue;
        }
        ShortcutSection section;
        collect(menu, section.shortcuts);
        // Falls back to the action's own text when the menu has no title.
        section.title = menu->title().isEmpty() ? action->text() : menu->title();
        // Menu titles carry access keys ("&File"); the reference shows the plain title.
        section.title = withoutAccessKey(section.title);
        if (!section.shortcuts.isEmpty()) {
            sections.append(section);
        }
    }
    return sections;
}

// These rows are written by hand and follow no QAction, so a change to the keys in the grid or the
// editor has to be repeated here.
QList<ShortcutSection> fixedSections() {
    // One cap standing for all four arrows.
    const QString arrows = QStringLiteral("Arrow keys");
    return {
        {QStringLiteral("In a Table"),
         {
             {"Move between cells", {"←", "→", "↑", "↓"}},
             {"Select more cells", {"Shift", arrows}},
             {"Jump to the first or last row or column", {"Ctrl", arrows}},
             {"Next column", {"Tab"}},
             {"Previous column", {"Shift", "Tab"}},
             {"Edit the cell (or start typing)", {"Enter"}},
             {"Show the cell in the inspector", {"Space"}},
             {"Select whole rows", {"Shift", "Space"}},
             {"Select whole columns", {"Ctrl", "Space"}},
             {"Select whole columns", {"Meta", "Space"}},
             {"Delete the selected rows (when you commit)", {"Backspace"}},
             {"Back to a single cell", {"Esc"}},
         }},
        {QStringLiteral("In the SQL Editor"),
         {
             {"Show completions", {"Ctrl", "Space"}},
             {"Show completions", {"Meta", "Space"}},
             {"Accept a completion", {"Tab"}},
             {"Accept a completion (new line after a whole word)", {"Enter"}},
             {"Dismiss completions", {"Esc"}},
             {"Comment or uncomment lines", {"Ctrl", "/"}},
         }},
    };
}

QList<ShortcutSection> filteredSections(const QList<ShortcutSection>& sections,
                                        const QString& search) {
    const QString query = trimmedSpacesAndTabs(search);
    // A blank search filters nothing.
    if (query.isEmpty()) {
        return sections;
    }
    const QString needle = folded(query);
    QList<ShortcutSection> out;
    for (const ShortcutSection& section : sections) {
        // A match in the section's title keeps all its rows: "editor" finds the whole of "In the
        // SQL Editor", though no row there contains the word.
        const bool sectionMatches = folded(section.title).contains(needle);
        ShortcutSection kept{section.title, {}};
        for (const Shortcut& s : section.shortcuts) {
            if (sectionMatches || folded(s.title).contains(needle)) {
                kept.shortcuts.append(s);
            }
        }
        // Sections left without rows are dropped, so a search that finds nothing gives an empty
        // list.
        if (!kept.shortcuts.isEmpty()) {
            out.append(kept);
        }
    }
    return out;
}

QString spokenNames(const QStringList& caps) {
    static const QHash<QString, QString> names = {
        {"Ctrl", "Control"}, {"Esc", "Escape"},   {"↑", "Up Arrow"},
        {"↓", "Down Arrow"}, {"←", "Left Arrow"}, {"→", "Right Arrow"},
    };
    QStringList spoken;
    for (const QString& cap : caps) {
        // A cap missing from the table is spoken as it is: "Ctrl", "/" becomes "Control /".
        spoken << names.value(cap, cap);
    }
    return spoken.join(u' ');
}

} // namespace velto::KeyboardShortcuts
