#pragma once

// The stand-in for the tips framework: Boolean parameters, events whose donations are
// counted, tips whose rules are predicates that must all hold, a daily cap on new tips that
// one tip may ignore, and each tip's shown, closed and invalidated flags. The counts, the
// flags and the date the last new tip was shown live in the typed defaults store (one
// object under datastoreKey), or in a store of their own in a configured folder; parameters
// live for the process.
//
// Hazards:
// - Main thread only.
// - A tip is due (shouldDisplay) until a view reports it shown; two due tips both say so
//   until one is shown, and then the daily cap turns the other off.

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velto {

class UserDefaults;

class TipsEngine : public QObject {
    Q_OBJECT
public:
    using Rule = std::function<bool(const TipsEngine&)>;

    struct Tip {
        QString id;
        std::vector<Rule> rules; ///< all must hold
        bool ignoresDisplayFrequency = false;
    };

    enum class DisplayFrequency { immediate, daily };
    struct Options {
        DisplayFrequency displayFrequency = DisplayFrequency::immediate;
        /// A folder for a datastore of its own ("tips.json" in it); the defaults store when none.
        std::optional<QString> datastoreFolder;
    };

    static constexpr const char* datastoreKey = "tipsDatastore";

    /// `defaults` holds the datastore until configure() names a folder; `now` is the clock
    /// of the daily cap (the current time when unset).
    explicit TipsEngine(UserDefaults& defaults, std::function<QDateTime()> now = {},
                        QObject* parent = nullptr);
    ~TipsEngine() override;

    void configure(const Options& options);
    /// Forgets every count and flag of the current datastore.
    void resetDatastore();
    /// From now on no tip is due, whatever its rules.
    void hideAllTipsForTesting();

    void defineParameter(const QString& id, bool defaultValue);
    bool parameter(const QString& id) const;
    void setParameter(const QString& id, bool value);

    /// Counts `event` `times` more times (a burst of them is stored once).
    void donate(const QString& event, int times = 1);
    int donationCount(const QString& event) const;

    /// Adds a tip (a tip of the same id replaces the earlier one).
    void registerTip(Tip tip);
    /// Whether the tip may show now: rules hold, not closed nor invalidated, and either shown
    /// already, ignoring the cap, or no other new tip shown today.
    bool shouldDisplay(const QString& id) const;
    /// A view showed the tip; the first time, it counts as today's new tip.
    void markShown(const QString& id);
    /// The user closed the tip: it never shows again.
    void close(const QString& id);
    /// The feature was used: the tip never shows again.
    void invalidate(const QString& id);

    bool isShown(const QString& id) const { return flag(id, "shown"); }
    bool isClosed(const QString& id) const { return flag(id, "closed"); }
    bool isInvalidated(const QString& id) const { return flag(id, "invalidated"); }
    /// The day the last new tip was shown.
    std::optional<QDate> lastShownDate() const;

    /// Works every answer out again (the clock moved on) and reports the changes.
    void refresh();

    /// Rule: the parameter holds `value`.
    static Rule parameterIs(const QString& id, bool value);
    /// Rule: the event was donated at least `count` times.
    static Rule donatedAtLeast(const QString& event, int count);

signals:
    /// A tip's answer changed.
    void shouldDisplayChanged(const QString& id, bool display);

private:
    bool flag(const QString& id, const char* name) const;
    void setFlag(const QString& id, const char* name);
    UserDefaults& store() const;
    QDate today() const;
    bool evaluate(const Tip& tip) const;

    UserDefaults& m_defaults;
    std::unique_ptr<UserDefaults> m_ownStore;
    std::function<QDateTime()> m_now;
    DisplayFrequency m_frequency = DisplayFrequency::immediate;
    bool m_hidden = false;
    QMap<QString, bool> m_parameters;
    std::vector<Tip> m_tips;
    QMap<QString, bool> m_answers;
};

} // namespace velto
