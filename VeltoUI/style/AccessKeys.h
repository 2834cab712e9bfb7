#pragma once

// Access keys (mnemonics: the underlined letter that Alt presses) for menus and push
// buttons, chosen by one rule, so that no two controls of a window share one. Main thread
// only.

#include <QChar>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QMenu;

namespace velto::AccessKeys {

/// `title` with an access key marked, as desktops give them: the first letter that starts a
/// word and isn't in `taken`, else any one not taken (which then joins `taken`); none when
/// every one is taken. Never a digit, which in a title is data (a PID, a count). An ampersand of
/// the title itself is doubled, so it stays text.
QString withAccessKey(const QString& title, QSet<QChar>& taken);

/// The key that a control's text (its own ampersands doubled) marks, lower-cased; none when
/// it marks none.
std::optional<QChar> markedKey(const QString& text);

/// Gives each shown push button of `window` (a top-level widget) that has a title and no
/// key of its own one that no other shown control of that window uses. The window's menu
/// titles, keys written into a control's text and the keys this gave before are kept; a
/// button whose key now clashes with one of those gets another. The buttons of a dialog
/// over the window belong to the dialog's own window.
void assign(QWidget& window);

/// Gives each item of `menu` that has a title and no key of its own one that no other item
/// of it has; the keys its items have are kept. A submenu's items are keyed when it opens.
void assign(QMenu& menu);

/// Keeps the application's windows keyed: a window or a button shown gets its keys a turn
/// later, and a key pressed with Alt keys the focused window again before the key is
/// matched (a button retitled since has lost its mark). A menu shown (a context menu made
/// for the moment) gets its items' keys before it is drawn. Installed on the application for
/// as long as it lives.
class Keeper : public QObject {
public:
    explicit Keeper(QObject* parent = nullptr);
    ~Keeper() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void later(QWidget* window);

    QList<QPointer<QWidget>> m_due;
};

} // namespace velto::AccessKeys
