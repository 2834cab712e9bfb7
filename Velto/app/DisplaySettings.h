#pragma once

#include "Velto/app/GridStyle.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class UserDefaults;

/// How date and time cells are shown: as the server sent them, or in the user's locale.
enum class DateDisplay { iso, localized };

/// The application's light or dark look.
enum class AppearanceChoice { system, light, dark };

namespace Appearance {
/// "system", "light", "dark" exactly; anything else is absent.
std::optional<AppearanceChoice> fromText(const QString& text);
QString rawValue(AppearanceChoice choice);
/// The choice at launch: the launch option when it names a choice, else the stored
/// "appearance" setting ("light" or "dark"), else system.
AppearanceChoice atLaunch(const std::optional<QString>& launchOption, const UserDefaults& defaults);
/// Sets the application's palette: light or dark, or the platform's own for system.
/// Without a GUI application object only the choice is recorded.
void apply(AppearanceChoice choice);
/// The last choice applied in this process.
AppearanceChoice applied();
} // namespace Appearance

/// The user's display preferences for grids and the SQL editor, read from the user defaults
/// once when made and written back at every set; views on screen follow changed() at once. Main
/// thread only. Observers connect to changed(), which fires only when a value really changes.
class DisplaySettings : public QObject {
    Q_OBJECT

public:
    /// Reads the eight settings from defaults (kept by reference; it must outlive this).
    explicit DisplaySettings(UserDefaults& defaults, QObject* parent = nullptr);

    /// The one instance, on UserDefaults::standard().
    static DisplaySettings& shared();

    double gridFontSize() const { return m_gridFontSize; }
    GridStyle::FontDesign gridFontDesign() const { return m_gridFontDesign; }
    GridStyle::Density gridDensity() const { return m_gridDensity; }
    const QString& nullText() const { return m_nullText; }
    DateDisplay dateDisplay() const { return m_dateDisplay; }
    bool suggestsCompletions() const { return m_suggestsCompletions; }
    bool wrapsLines() const { return m_wrapsLines; }
    /// The SQL editor's font size in points: the stored number "editorFontSize", else 13.
    double editorFontSize() const { return m_editorFontSize; }

    // Each setter writes the value on every call and notifies only on a change.
    void setGridFontSize(double size);
    void setGridFontDesign(GridStyle::FontDesign design);
    void setGridDensity(GridStyle::Density density);
    void setNullText(const QString& text);
    /// Also empties the cell-text cache, on every call.
    void setDateDisplay(DateDisplay display);
    void setSuggestsCompletions(bool on);
    void setWrapsLines(bool on);
    void setEditorFontSize(double size);

    /// The grid's look for the current settings; format revision 1 in the localized mode.
    GridStyle gridStyle() const;

    /// The display text of one non-NULL PostgreSQL cell of the type OID: booleans as
    /// "true"/"false", dates and times localized in that mode (cached), others as a one-line
    /// preview.
    QString cellText(const QString& text, std::uint32_t typeOID) const;
    /// The date or time in the user's locale, in the wall-clock time of the text's own zone;
    /// absent for other OIDs, texts with "BC" and texts that do not parse.
    static std::optional<QString> localizedDateText(const QString& text, std::uint32_t typeOID);

    /// Rows per table page: the stored integer "pageSize" (at least 1), else 1000.
    int64_t pageSize() const;
    /// The stored boolean "showsTips", else true.
    bool showsTips() const;

    /// Entries in the process-wide cell-text cache (at most 4097).
    static qsizetype cellTextCacheSize();
    static void clearCellTextCache();

signals:
    void changed();

private:
    UserDefaults& m_defaults;
    double m_gridFontSize = 12.5;
    GridStyle::FontDesign m_gridFontDesign = GridStyle::FontDesign::system;
    GridStyle::Density m_gridDensity = GridStyle::Density::regular;
    QString m_nullText = QStringLiteral("NULL");
    DateDisplay m_dateDisplay = DateDisplay::iso;
    bool m_suggestsCompletions = true;
    bool m_wrapsLines = true;
    double m_editorFontSize = 13;
};

} // namespace velto
