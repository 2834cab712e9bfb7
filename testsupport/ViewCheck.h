#pragma once

// A reader's check of a shown view: every text fits its box (or is elided with "…", or wraps
// into the room it has), is drawn in the app's family, reads at WCAG AA contrast, is not
// covered by a floating notice, and every control has a name for assistive technology.

#include <QString>
#include <QStringList>

class QWidget;

namespace velto::test {

struct ViewCheckOptions {
    bool fit = true;
    bool fonts = true;
    bool contrast = true;
    bool names = true;
    bool covers = true;
    /// The cells of shown item views, and the texts that painters report (DrawnTexts).
    bool items = true;
    /// The shown rows of each item view read again selected, with the view's focus and
    /// without; the selection, the focus and the active window are put back afterwards.
    bool selections = true;
    /// Icons (icon-only buttons, item icons, symbol pictures) at 3:1 against their background,
    /// and the colours of text documents (editors, previews) as drawn. Off unless asked for:
    /// expectReadableEverywhere always asks, and view tests move to it as their views are
    /// mended.
    bool icons = false;
    bool documents = false;
    /// Choices that follow a click but not a change of state: a checkable button or a button
    /// group whose clicked (idClicked, buttonClicked) is connected and whose toggled (idToggled,
    /// buttonToggled, a check box's stateChanged) is not. A reader's toggle action, and a
    /// program's setChecked, change such a choice without a click, and it shows a choice that
    /// isn't applied. Shown or hidden, every button of the view is read.
    bool choices = true;
    /// Object names of widgets (and their children) the check leaves alone, each with a reason
    /// at the call site.
    QStringList skip;
    /// Window widths expectReadableEverywhere checks besides the shown and the narrowest one,
    /// each in both appearances (a top-level window at the widths people give it); a width the
    /// window can't take is left out.
    QList<int> widths;
    /// Widths expectReadableEverywhere reads the view at as a tab's page, each in both
    /// appearances: its window is made that wide whatever least size its layout asks, as the
    /// workspace's columns squeeze a page whose controls need more than the window leaves it
    /// (narrowPageWidth: a window of 800 px with the sidebar and the inspector shown).
    QList<int> pageWidths;
};

/// The width of a tab's page in a workspace window 800 px wide with the sidebar and the
/// inspector shown (a test of the workspace window holds it to the real one's).
inline constexpr int narrowPageWidth = 312;

/// Squeezed: a push button or a segment narrower than its title and its frame (a segment of a
/// switch showing the middle of its title).
///
/// Fonts: a text widget drawn in a family other than the app's (an empty family included),
/// and a character no installed font draws ("glyph"). Fit: a text that doesn't fit its box (a
/// frameless or read-only field's text too, while it isn't being typed in), and one that runs past
/// the side of a parent that holds it (a scroll area's viewport unless it scrolls sideways; a text
/// that wraps must wrap inside the viewport even then).
///
/// A floating widget with the property "popover" set (the command palette, a tip) is one the
/// user opened over the content, as a menu is, and may cover it.
///
/// An item view's cells are read by their display text, font and foreground against the
/// row's fill, with the room their delegate asks for; a delegate or widget that paints its
/// own texts reports them (VeltoUI/style/DrawnText.h), and a cut is fine only where it ends in
/// "…" and the painter allows one.
///
/// A scroll area with the property "scrollsSideways" set scrolls sideways although it shows no
/// bar (a strip of tabs that scrolls by the wheel and to its selection): what runs past its side
/// is not cut.
///
/// A label with the property "elides" set lays out its own lines, cut with "…", and has the
/// whole text in its tooltip when cut.
///
/// An icon is read by the strongest of its drawn pixels against what lies under it: one that
/// falls below 3:1 (WCAG's figure for graphics) is a fault of kind "icon". A picture label with
/// the property "decorative" set (an engine's tile beside its name) says nothing a text beside
/// it doesn't, and is hidden from readers: WCAG asks no contrast of it.
///
/// A menu's disabled items read as off: each is drawn fainter (its strongest pixel against its
/// fill) than the faintest enabled item without an icon, else a fault of kind "disabled".
///
/// Names are what a screen reader gets through AT-SPI, the accessible interface's Name: every
/// field, text box, list and table, dialog and floating panel, and every other control the Tab
/// key stops at (a scroll area, a pane), has one, and a combo box's is not its value.
///
/// Each item view's shown rows are read as shown, then selected with the view's focus and
/// without it: its cells by the colours the style paints them in, or by what a delegate of the
/// app's own reports (else by its painted pixels), and the widgets over its rows against what
/// is painted under them.
///
/// One line per fault, "kind: Class 'text' (why)", in the order the widgets are found; empty
/// when the view reads well. The view must be shown (and laid out) at the size it is checked at.
QStringList viewFaults(QWidget& root, const ViewCheckOptions& options = {});

/// Fails the running test once for each fault of `root`, naming the view.
///
/// Where the environment variable VELTO_VIEW_SNAPSHOTS names a folder, each state checked is
/// saved there as a picture of the root's window for a person to look at,
/// "<Suite>.<Test>--<view>--<light|dark>--<width>.png" (each part cut to letters, digits, '.'
/// and '_', the rest made '-'), and each look of an item view's rows under "rows/". Unset,
/// nothing is drawn or written.
void expectReadable(QWidget& root, const QString& view, const ViewCheckOptions& options = {});

/// As expectReadable with icons and documents checked too, four times: as shown, in the dark
/// appearance, and both again at the narrowest width its window allows (its minimum size, or its
/// layout's); twice more at each of the options' widths, and at each of its page widths (past
/// the least size, as a squeezed page). The app's palette and the window's
/// size are put back afterwards; widgets must follow the palette change.
void expectReadableEverywhere(QWidget& root, const QString& view,
                              const ViewCheckOptions& options = {});

/// The contrast ratio of two opaque colours by WCAG 2: 1 to 21.
double contrastRatio(unsigned rgbA, unsigned rgbB);

} // namespace velto::test
