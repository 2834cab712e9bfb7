#pragma once

// The app's named colours. Text and fill strengths are read from the widget's palette, so
// they follow the light and dark appearance; the semantic colours are the desktop-neutral
// system tints. Area style files add only the colours that belong to their area.

#include <QColor>
#include <QPalette>

class QWidget;

namespace velto::Palette {

/// `colour` at `alpha` of its own strength.
QColor withAlpha(QColor colour, qreal alpha);

/// The primary text colour.
QColor label(const QPalette& palette);
/// Secondary text: captions, details, counts.
QColor secondary(const QPalette& palette);
/// Tertiary text: placeholders and the faintest notes.
QColor tertiary(const QPalette& palette);
QColor quaternary(const QPalette& palette);
/// Hairlines between sections.
QColor separator(const QPalette& palette);
/// The faint fill behind cards and chips, at `opacity` of its own strength.
QColor quaternaryFill(const QPalette& palette, qreal opacity = 1.0);
QColor accent(const QPalette& palette);

QColor secondary(const QWidget& widget);
QColor tertiary(const QWidget& widget);
QColor accent(const QWidget& widget);
QColor quaternaryFill(const QWidget& widget, qreal opacity = 1.0);

// The semantic tints.
QColor red();
QColor orange();
QColor yellow();
QColor green();
QColor mint();
QColor teal();
QColor cyan();
QColor blue();
QColor indigo();
QColor purple();
QColor pink();
QColor brown();
QColor gray();

/// `fg` laid over `bg` by its alpha: the opaque colour the eye sees.
QColor over(const QColor& fg, const QColor& bg);
/// The contrast ratio of two colours by WCAG 2, from 1 to 21.
double contrast(const QColor& a, const QColor& b);
/// `colour` (laid over `background` where it is translucent), darkened on a light background
/// or lightened on a dark one until it reads at `ratio` (WCAG AA for text by default).
QColor readable(const QColor& colour, const QColor& background, double ratio = 4.5);
/// `palette` with its placeholder and link colours readable on its window and base colours:
/// the desktop's own placeholder grey reads at about 3.9:1.
QPalette readableText(QPalette palette);

/// The app's light and dark palettes (for the Fusion style), their faint text and links
/// already readable; the appearance setting applies them, and view tests check views in both.
QPalette lightAppearance();
QPalette darkAppearance();
/// Makes `palette` the app's, and has open windows follow it.
void applyToApp(const QPalette& palette);
/// Whether `palette` is a dark one: its window darker than mid grey.
bool isDark(const QPalette& palette);

/// Sets the widget's text colour (labels, line edits and buttons alike), made readable on the
/// widget's window colour (at 4.7:1, a margin for the lighter shades a style lays on rows).
/// It follows a change of appearance; a translucent text colour (secondary, tertiary) stays
/// that strength of the new text colour.
void tint(QWidget& widget, const QColor& colour);
/// Sets the widget's text colour to the link colour of the appearance in force (a button
/// that reads as a link), following a change of appearance.
void tintAsLink(QWidget& widget);

} // namespace velto::Palette
