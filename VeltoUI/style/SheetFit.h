#pragma once

// Every dialog opens within its screen's free area: a sheet sized for a large screen (a form
// of 700 px on a 600 px screen) would put its buttons below the edge, where no key or click
// reaches them. Main thread only.

class QDialog;

namespace velto::SheetFit {

/// Makes the rule the application's, for every dialog; once per process (later calls do
/// nothing). Call it after the QApplication is made and before the first window is built.
void install();

/// Cuts `dialog` to the free area of the screen it opens on, less the frame its window
/// manager draws (guessed until it is framed, then fitted again by its own and moved onto the
/// screen). QDialog's own show then places it on that screen. A layout that can't be smaller
/// than the area keeps its least size.
void fit(QDialog& dialog);

/// For a shown dialog that has grown: when it no longer lies within its screen's free area
/// (less its frame), cuts it to that area and moves it onto it; nothing when it fits. The
/// installed rule runs it after every resize of a shown dialog.
void fitShown(QDialog& dialog);

} // namespace velto::SheetFit
