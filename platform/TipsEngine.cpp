/*
 * Decides which tips may show and announces changes of that answer. It draws on parameters in
 * memory, on counts and flags in one JSON object of the current store, and on the clock. A public
 * method that changes state, defineParameter() aside, ends in refresh(), which evaluates the
 * registered tips again and emits only differences from m_answers. Views read shouldDisplay() and
 * feed back through markShown(), close() and invalidate().
 */
#include "platform/TipsEngine.h"

#include "platform/UserDefaults.h"

namespace velto {

namespace {

using json = nlohmann::json;

} // namespace

TipsEngine::TipsEngine(UserDefaults& defaults, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_now(std::move(now)) {}

TipsEngine::~TipsEngine() = default;

UserDefaults& TipsEngine::store() const {
    return m_ownStore ? *m_ownStore : m_defaults;
}

QDate TipsEngine::today() const {
    // The local calendar day, so the daily cap lifts at local midnight, not 24 hours after the
    // last new tip.
    return (m_now ? m_now() : QDateTime::currentDateTime()).toLocalTime().date();
}

void TipsEngine::configure(const Options& options) {
    m_frequency = options.displayFrequency;
    if (options.datastoreFolder) {
        m_ownStore =
            std::make_unique<UserDefaults>(*options.datastoreFolder + QStringLiteral("/tips.json"));
    } else {
        // Back to the defaults store. m_answers is kept, so refresh() reports just what the change
        // of store altered.
        m_ownStore.reset();
    }
    refresh();
}

void TipsEngine::resetDatastore() {
    store().remove(QString::fromLatin1(datastoreKey));
    refresh();
}

void TipsEngine::hideAllTipsForTesting() {
    m_hidden = true;
    refresh();
}

void TipsEngine::defineParameter(const QString& id, bool defaultValue) {
    // A value already set wins over the default, so setParameter() may come before
    // defineParameter().
    if (!m_parameters.contains(id)) {
        m_parameters.insert(id, defaultValue);
    }
}

bool TipsEngine::parameter(const QString& id) const {
    return m_parameters.value(id, false);
}

void TipsEngine::setParameter(const QString& id, bool value) {
    m_parameters.insert(id, value);
    refresh();
}

void TipsEngine::donate(const QString& event, int times) {
    json data = store().objectValue(QString::fromLatin1(datastoreKey)).value_or(json::object());
    json& count = data["events"][event.toStdString()];
    // A missing or non-integer count starts from 0; a stored 2 donated 3 more times becomes 5.
    count = (count.is_number_integer() ? count.get<std::int64_t>() : 0) + times;
    store().set(QString::fromLatin1(datastoreKey), std::move(data));
    refresh();
}

int TipsEngine::donationCount(const QString& event) const {
    const auto data = store().objectValue(QString::fromLatin1(datastoreKey));
    if (!data) {
        return 0;
    }
    const auto events = data->find("events");
    if (events == data->end() || !events->is_object()) {
        return 0;
    }
    const auto count = events->find(event.toStdString());
    // Clamped to fit an int: a stored 5000000000 reads as 2147483647, a negative count as 0.
    return count != events->end() && count->is_number_integer()
               ? int(std::clamp<std::int64_t>(count->get<std::int64_t>(), 0, INT32_MAX))
               : 0;
}

// Each level is checked for presence and type, so a datastore of another shape reads as false
// instead of throwing.
bool TipsEngine::flag(const QString& id, const char* name) const {
    const auto data = store().objectValue(QString::fromLatin1(datastoreKey));
    if (!data) {
        return false;
    }
    const auto tips = data->find("tips");
    if (tips == data->end() || !tips->is_object()) {
        return false;
    }
    const auto tip = tips->find(id.toStdString());
    if (tip == tips->end() || !tip->is_object()) {
        return false;
    }
    const auto value = tip->find(name);
    return value != tip->end() && value->is_boolean() && value->get<bool>();
}

// Ends up as data["tips"][id][name] = true, replacing a level that isn't an object. No method sets
// a single flag back; resetDatastore() drops them all. The caller refreshes.
void TipsEngine::setFlag(const QString& id, const char* name) {
    json data = store().objectValue(QString::fromLatin1(datastoreKey)).value_or(json::object());
    json& tips = data["tips"];
    if (!tips.is_object()) {
        tips = json::object();
    }
    json& tip = tips[id.toStdString()];
    if (!tip.is_object()) {
        tip = json::object();
    }
    tip[name] = true;
    store().set(QString::fromLatin1(datastoreKey), std::move(data));
}

std::optional<QDate> TipsEngine::lastShownDate() const {
    const auto data = store().objectValue(QString::fromLatin1(datastoreKey));
    if (!data) {
        return std::nullopt;
    }
    const auto date = data->find("lastShownDate");
    if (date == data->end() || !date->is_string()) {
        return std::nullopt;
    }
    const QDate parsed =
        QDate::fromString(QString::fromStdString(date->get<std::string>()), Qt::ISODate);
    return parsed.isValid() ? std::optional(parsed) : std::nullopt;
}

void TipsEngine::registerTip(Tip tip) {
    const QString id = tip.id;
    // Flags are stored by id, so the replacement inherits the earlier tip's shown, closed and
    // invalidated states.
    std::erase_if(m_tips, [&](const Tip& t) { return t.id == id; });
    m_tips.push_back(std::move(tip));
    refresh();
}

bool TipsEngine::evaluate(const Tip& tip) const {
    if (m_hidden || isClosed(tip.id) || isInvalidated(tip.id)) {
        return false;
    }
    for (const Rule& rule : tip.rules) {
        if (!rule(*this)) {
            return false;
        }
    }
    // A tip already shown is exempt from the cap. Under daily, once one new tip is shown today it
    // stays due, while a second, unshown one is refused until tomorrow. With no date stored, the
    // empty optional differs from today and the tip is due.
    if (isShown(tip.id) || tip.ignoresDisplayFrequency ||
        m_frequency == DisplayFrequency::immediate) {
        return true;
    }
    return lastShownDate() != today();
}

bool TipsEngine::shouldDisplay(const QString& id) const {
    for (const Tip& tip : m_tips) {
        if (tip.id == id) {
            return evaluate(tip);
        }
    }
    return false;
}

void TipsEngine::markShown(const QString& id) {
    const auto tip =
        std::find_if(m_tips.begin(), m_tips.end(), [&](const Tip& t) { return t.id == id; });
    // Only the first showing sets the date: a tip first shown on Monday and seen again on Tuesday
    // leaves Tuesday free for a new one.
    if (tip == m_tips.end() || isShown(id)) {
        return;
    }
    setFlag(id, "shown");
    // A tip that ignores the cap doesn't use up the day's one new tip.
    if (!tip->ignoresDisplayFrequency) {
        // Read again after setFlag(); a copy taken earlier would write the datastore back without
        // the shown flag.
        json data = store().objectValue(QString::fromLatin1(datastoreKey)).value_or(json::object());
        data["lastShownDate"] = today().toString(Qt::ISODate).toStdString();
        store().set(QString::fromLatin1(datastoreKey), std::move(data));
    }
    refresh();
}

void TipsEngine::close(const QString& id) {
    setFlag(id, "closed");
    refresh();
}

void TipsEngine::invalidate(const QString& id) {
    setFlag(id, "invalidated");
    refresh();
}

void TipsEngine::refresh() {
    for (const Tip& tip : m_tips) {
        const bool answer = evaluate(tip);
        const auto old = m_answers.find(tip.id);
        if (old == m_answers.end() || *old != answer) {
            // A tip's first answer is reported only when true, later ones whenever they change.
            // The answer is stored before the signal, so a slot that leads back into refresh()
            // doesn't report it twice.
            const bool report = old != m_answers.end() || answer;
            m_answers.insert(tip.id, answer);
            if (report) {
                emit shouldDisplayChanged(tip.id, answer);
            }
        }
    }
}

TipsEngine::Rule TipsEngine::parameterIs(const QString& id, bool value) {
    // Captured by value, as the rule outlives this call; the parameter itself is read at each
    // evaluation.
    return [id, value](const TipsEngine& engine) { return engine.parameter(id) == value; };
}

TipsEngine::Rule TipsEngine::donatedAtLeast(const QString& event, int count) {
    return
        [event, count](const TipsEngine& engine) { return engine.donationCount(event) >= count; };
}

} // namespace velto
