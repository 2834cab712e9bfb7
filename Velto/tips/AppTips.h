#pragma once

// The feature tips: nine tips with their texts, symbols and rules on the tips engine, the
// six events the rest of the application donates, and the set-up at launch. Which tip
// shows where is the engine's rules plus TipWindows' one-window record.
//
// Hazards:
// - Main thread only.
// - Under launch automation the engine's datastore is a fresh folder of the user's own
//   (automationFolder), never the shared temporary folder, and every tip is hidden.

#include "VeltoCore/connections/DatabaseEngine.h"
#include "platform/TipsEngine.h"

#include <QString>

namespace velto {

struct LaunchOptions;
class UserDefaults;

namespace AppTips {

enum class Tip { palette, filter, goToRow, tabs, review, readOnly, explain, history, assistant };

/// The parameter every tip's first rule requires to be true.
inline constexpr char enabled[] = "+enabled";

// The events, by their identifiers.
inline constexpr char connected[] = "connected";
inline constexpr char ranQuery[] = "ranQuery";
inline constexpr char queryFailed[] = "queryFailed";
inline constexpr char openedTable[] = "openedTable";
inline constexpr char openedTab[] = "openedTab";
inline constexpr char turnedPage[] = "turnedPage";

/// The user default that asks for a reset at the next launch.
inline constexpr char resetAtLaunchKey[] = "resetTipsAtLaunch";

struct Content {
    QString title;
    QString message;
    QString symbol;
    bool operator==(const Content&) const = default;
};

/// The nine tips in table order.
const std::array<Tip, 9>& allTips();
/// "PaletteTip", "FilterTip", … : the tip's identifier in the engine and in TipWindows.
QString identifier(Tip tip);
/// The tip's texts, shortcuts shown the Linux way; the palette's message by `engine`.
Content content(Tip tip, DatabaseEngine engine = DatabaseEngine::postgres);

/// Registers the parameter and the nine tips with their rules.
void registerTips(TipsEngine& engine);

/// The per-user folder of automated runs' datastore: "velto-tips-automation" in
/// $XDG_RUNTIME_DIR when that is set, else "tips-automation" in the application's cache
/// folder (~/.cache/Velto).
QString automationFolder();

/// The launch's set-up, in order: daily frequency; under automation (any "Velto…" option)
/// the automation folder emptied without following symbolic links, made again 0700, used as
/// the datastore, and every tip hidden; otherwise a reset of the datastore when
/// "resetTipsAtLaunch" is true, and the key removed. Then the engine is configured and
/// `enabled` set to `showsTips`. Failures are ignored.
void configure(const LaunchOptions& launch, TipsEngine& engine, UserDefaults& defaults,
               bool showsTips, const QString& automationFolder = AppTips::automationFolder());
/// configure() on the shared engine, the standard defaults and DisplaySettings' showsTips.
void configure(const LaunchOptions& launch);

/// The process's engine on the standard defaults, with the nine tips; made on first use.
TipsEngine& engine();

/// Removes `path` and what is under it, never following a symbolic link: a link is removed
/// itself, not what it points at. True when nothing is left at the path.
bool removeTree(const QString& path);

} // namespace AppTips

} // namespace velto
