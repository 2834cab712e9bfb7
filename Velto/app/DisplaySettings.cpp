/*
 * Holds the user's display preferences, applies the light or dark look and turns raw PostgreSQL
 * cell texts into what the grid shows. Most preferences are read into members by the constructor;
 * each setter stores the new value first, then updates the member and signals on a difference.
 * cellText() sends dates and times through localizedDateText() in localized mode and keeps the
 * results in a process-wide cache, which setDateDisplay() empties before observers hear of the
 * change. The page size and the tips flag are looked up in the defaults at each call instead.
 */
#include "Velto/app/DisplaySettings.h"

#include "VeltoUI/style/Palette.h"

#include "ClientCore/TypeOID.h"
#include "Velto/app/CellText.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace velto {

namespace {

// Process-wide and main-thread only, like the settings it serves.
QHash<QString, QString>& cellTextCache() {
    // Shared by every DisplaySettings instance, so clearing it through one clears it for all.
    static QHash<QString, QString> cache;
    return cache;
}

// Checked before an insert with "greater than": at 4096 entries one more still goes in, making
// 4097, and the next miss empties the cache and leaves one.
constexpr qsizetype kCacheLimit = 4096;

// Written by Appearance::apply() alone; system until its first call.
AppearanceChoice& appliedChoice() {
    static AppearanceChoice choice = AppearanceChoice::system;
    return choice;
}

// The locale's long time format without its zone: hours, minutes and seconds.
QString standardTimeFormat(const QLocale& locale) {
    // Removing the zone letter can leave a space at the end, hence the trim: "h:mm:ss AP t"
    // becomes "h:mm:ss AP".
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

} // namespace

namespace Appearance {

std::optional<AppearanceChoice> fromText(const QString& text) {
    if (text == u"system") {
        return AppearanceChoice::system;
    }
    if (text == u"light") {
        return AppearanceChoice::light;
    }
    if (text == u"dark") {
        return AppearanceChoice::dark;
    }
    return std::nullopt;
}

QString rawValue(AppearanceChoice choice) {
    switch (choice) {
    case AppearanceChoice::system:
        return QStringLiteral("system");
    case AppearanceChoice::light:
        return QStringLiteral("light");
    case AppearanceChoice::dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

AppearanceChoice atLaunch(const std::optional<QString>& launchOption,
                          const UserDefaults& defaults) {
    // An option that names no choice, such as "Dark" with a capital, is passed over and the stored
    // setting decides.
    if (launchOption) {
        if (auto choice = fromText(*launchOption)) {
            return *choice;
        }
    }
    // An absent value equals neither text, so it falls through to system, as does any unknown
    // word.
    const auto stored = defaults.stringValue(QStringLiteral("appearance"));
    if (stored == u"light") {
        return AppearanceChoice::light;
    }
    if (stored == u"dark") {
        return AppearanceChoice::dark;
    }
    return AppearanceChoice::system;
}

// The choice is recorded before the check for a GUI application, so applied() reports it even when
// no palette can be set.
void apply(AppearanceChoice choice) {
    appliedChoice() = choice;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return;
    }
    QPalette palette;
    switch (choice) {
    case AppearanceChoice::system:
        // Back to the platform theme's own palette.
        QGuiApplication::setPalette(QPalette());
        // Read back after the reset, because the steps below need the theme's actual colours and
        // not the empty palette that was just set.
        palette = QGuiApplication::palette();
        break;
    case AppearanceChoice::light:
        palette = Palette::lightAppearance();
        break;
    case AppearanceChoice::dark:
        palette = Palette::darkAppearance();
        break;
    }
    // A GUI application without widgets has no QApplication, so its palette is set directly; with
    // widgets, Palette::applyToApp() does it.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setPalette(Palette::readableText(palette));
        return;
    }
    Palette::applyToApp(Palette::readableText(palette));
}

AppearanceChoice applied() {
    return appliedChoice();
}

} // namespace Appearance

DisplaySettings::DisplaySettings(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults) {
    // A stored value of another type reads as absent, so the default stands.
    m_gridFontSize = defaults.doubleValue(QStringLiteral("gridFontSize")).value_or(12.5);
    // Anything stored other than "monospaced", even a value that is not a string, means the system
    // font.
    if (defaults.value(QStringLiteral("gridFontDesign"))) {
        m_gridFontDesign = defaults.stringValue(QStringLiteral("gridFontDesign")) == u"monospaced"
                               ? GridStyle::FontDesign::monospaced
                               : GridStyle::FontDesign::system;
    }
    // Other words leave the member at its initial regular density.
    if (auto density = defaults.stringValue(QStringLiteral("gridDensity"))) {
        if (*density == u"compact") {
            m_gridDensity = GridStyle::Density::compact;
        } else if (*density == u"comfortable") {
            m_gridDensity = GridStyle::Density::comfortable;
        }
    }
    if (auto text = defaults.stringValue(QStringLiteral("nullText"))) {
        m_nullText = *text;
    }
    if (defaults.stringValue(QStringLiteral("dateDisplay")) == u"localized") {
        m_dateDisplay = DateDisplay::localized;
    }
    // The condition tests whether a value is stored, not whether it is true, so a stored false
    // does reach the member.
    if (auto on = defaults.boolValue(QStringLiteral("suggestsCompletions"))) {
        m_suggestsCompletions = *on;
    }
    if (auto on = defaults.boolValue(QStringLiteral("wrapsLines"))) {
        m_wrapsLines = *on;
    }
    m_editorFontSize = defaults.doubleValue(QStringLiteral("editorFontSize")).value_or(13);
}

DisplaySettings& DisplaySettings::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit. The
    // defaults are read at the first call.
    static DisplaySettings* settings = new DisplaySettings(UserDefaults::standard());
    return *settings;
}

// Stored even when equal to the current size: setting 12.5 on fresh settings writes the key but
// emits nothing. The member changes before the signal, so a slot that calls gridStyle() sees the
// new size. The other setters follow the same order.
void DisplaySettings::setGridFontSize(double size) {
    m_defaults.set(QStringLiteral("gridFontSize"), size);
    if (size != m_gridFontSize) {
        m_gridFontSize = size;
        emit changed();
    }
}

void DisplaySettings::setGridFontDesign(GridStyle::FontDesign design) {
    // The constructor compares this text with "monospaced", so the raw value and that comparison
    // must stay in step.
    m_defaults.set(QStringLiteral("gridFontDesign"), GridStyle::rawValue(design).toStdString());
    if (design != m_gridFontDesign) {
        m_gridFontDesign = design;
        emit changed();
    }
}

void DisplaySettings::setGridDensity(GridStyle::Density density) {
    // The constructor knows "compact" and "comfortable" by these raw values; a renamed one would
    // come back as regular at the next start.
    m_defaults.set(QStringLiteral("gridDensity"), GridStyle::rawValue(density).toStdString());
    if (density != m_gridDensity) {
        m_gridDensity = density;
        emit changed();
    }
}

void DisplaySettings::setNullText(const QString& text) {
    m_defaults.set(QStringLiteral("nullText"), text.toStdString());
    if (text != m_nullText) {
        m_nullText = text;
        emit changed();
    }
}

void DisplaySettings::setDateDisplay(DateDisplay display) {
    m_defaults.set(QStringLiteral("dateDisplay"),
                   display == DateDisplay::localized ? "localized" : "iso");
    // Must come before the signal, since a slot may ask for cell texts straight away.
    cellTextCache().clear();
    if (display != m_dateDisplay) {
        m_dateDisplay = display;
        emit changed();
    }
}

void DisplaySettings::setSuggestsCompletions(bool on) {
    m_defaults.set(QStringLiteral("suggestsCompletions"), on);
    if (on != m_suggestsCompletions) {
        m_suggestsCompletions = on;
        emit changed();
    }
}

void DisplaySettings::setWrapsLines(bool on) {
    m_defaults.set(QStringLiteral("wrapsLines"), on);
    if (on != m_wrapsLines) {
        m_wrapsLines = on;
        emit changed();
    }
}

void DisplaySettings::setEditorFontSize(double size) {
    m_defaults.set(QStringLiteral("editorFontSize"), size);
    if (size != m_editorFontSize) {
        m_editorFontSize = size;
        emit changed();
    }
}

GridStyle DisplaySettings::gridStyle() const {
    GridStyle style = GridStyle::make(m_gridFontSize, m_gridFontDesign, m_gridDensity);
    style.nullText = m_nullText;
    // Gives the two date modes different styles even when font, density and NULL text are the
    // same.
    style.formatRevision = m_dateDisplay == DateDisplay::localized ? 1 : 0;
    return style;
}

// Only the localized date path touches the cache; the other results are worked out on each call.
QString DisplaySettings::cellText(const QString& text, std::uint32_t typeOID) const {
    switch (typeOID) {
    case TypeOID::boolean:
        if (text == u"t") {
            return QStringLiteral("true");
        }
        if (text == u"f") {
            return QStringLiteral("false");
        }
        // Text that is neither "t" nor "f" is shown as it came.
        return text;
    case TypeOID::date:
    case TypeOID::time:
    case TypeOID::timestamp:
    case TypeOID::timestamptz: {
        if (m_dateDisplay == DateDisplay::iso) {
            return text;
        }
        // The type is part of the key because the same text can be shown differently under another
        // type.
        const QString key = QString::number(typeOID) + u'|' + text;
        auto& cache = cellTextCache();
        if (const auto it = cache.constFind(key); it != cache.cend()) {
            return *it;
        }
        // Text that cannot be localized, such as "infinity", is shown unchanged. That result is
        // cached too, so it is not parsed again on each repaint.
        QString result = localizedDateText(text, typeOID).value_or(text);
        if (cache.size() > kCacheLimit) {
            cache.clear();
        }
        cache.insert(key, result);
        return result;
    }
    default:
        return singleLinePreview(text);
    }
}

std::optional<QString> DisplaySettings::localizedDateText(const QString& text,
                                                          std::uint32_t typeOID) {
    DateTimeText::Kind kind;
    switch (typeOID) {
    case TypeOID::date:
        kind = DateTimeText::Kind::date;
        break;
    case TypeOID::time:
        kind = DateTimeText::Kind::time;
        break;
    case TypeOID::timestamp:
        kind = DateTimeText::Kind::timestamp;
        break;
    case TypeOID::timestamptz:
        kind = DateTimeText::Kind::timestampWithZone;
        break;
    default:
        return std::nullopt;
    }
    // PostgreSQL marks years before the common era with this suffix, as in "0044-03-15 BC"; such
    // texts keep the server's form.
    if (text.contains(QStringLiteral("BC"))) {
        return std::nullopt;
    }
    const auto parsed = DateTimeText::parse(text, kind);
    if (!parsed) {
        return std::nullopt;
    }
    // Shown in the text's own zone, so the wall-clock time is the one that was written.
    const QDateTime local = parsed->date.toTimeZone(parsed->zone);
    // The application's default locale.
    const QLocale locale;
    // The order of the parts is fixed and only the month name follows the locale: 2024-01-31 is
    // "Jan 31, 2024" in English.
    const QString date = locale.toString(local.date(), QStringLiteral("MMM d, yyyy"));
    const QString time = locale.toString(local.time(), standardTimeFormat(locale));
    switch (kind) {
    case DateTimeText::Kind::date:
        return date;
    case DateTimeText::Kind::time:
        return time;
    case DateTimeText::Kind::timestamp:
        // In US English "2024-01-31 13:05:09" comes out as "Jan 31, 2024, 1:05:09 PM".
        return date + QStringLiteral(", ") + time;
    case DateTimeText::Kind::timestampWithZone:
        return date + QStringLiteral(", ") + time + u' ' +
               parsed->zone.displayName(local, QTimeZone::OffsetName);
    }
    // Reached only if kind holds a value outside the cases above.
    return std::nullopt;
}

// Not kept in a member, so a newly stored value counts from the next call and changed() is not
// emitted for it. A stored 0 or -5 gives 1.
int64_t DisplaySettings::pageSize() const {
    // A page of 0 rows asks for rows that don't exist, and a negative one is refused by
    // every server's LIMIT.
    return std::max<int64_t>(1, m_defaults.integerValue(QStringLiteral("pageSize")).value_or(1000));
}

bool DisplaySettings::showsTips() const {
    return m_defaults.boolValue(QStringLiteral("showsTips")).value_or(true);
}

qsizetype DisplaySettings::cellTextCacheSize() {
    return cellTextCache().size();
}

// The cache key does not carry the locale, so texts made under one default locale stay in use
// until the cache is emptied.
void DisplaySettings::clearCellTextCache() {
    cellTextCache().clear();
}

} // namespace velto
