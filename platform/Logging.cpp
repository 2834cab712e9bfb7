/*
 * Hands out logging categories from one locked, process-wide registry and masks private text
 * according to one atomic flag. The flag takes its first value from the environment when something
 * first reads or sets it; after that only the setter changes it.
 */
#include "platform/Logging.h"

#include <QByteArray>
#include <QHash>

#include <atomic>
#include <memory>
#include <mutex>

namespace velto::Logging {

namespace {

std::atomic<bool>& showPrivate() {
    // An unset or non-numeric variable reads as 0, which leaves private values hidden.
    static std::atomic<bool> flag{qEnvironmentVariableIntValue("VELTO_LOG_PRIVATE") == 1};
    return flag;
}

struct Registry {
    std::mutex lock;
    // QLoggingCategory keeps the pointer to its name: the byte arrays live here for good.
    QHash<QByteArray, std::shared_ptr<QByteArray>> names;
    QHash<QByteArray, std::shared_ptr<QLoggingCategory>> categories;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: loggers run until exit
    return *r;
}

} // namespace

const QLoggingCategory& category(const char* name) {
    Registry& r = registry();
    const QByteArray key(name);
    // Lookup and insertion happen under one hold of the lock, so two threads asking for the same
    // new name get the same object.
    std::lock_guard guard(r.lock);
    if (auto found = r.categories.constFind(key); found != r.categories.constEnd()) {
        return **found;
    }
    auto full = std::make_shared<QByteArray>(QByteArray(kSubsystem) + '.' + key);
    auto made = std::make_shared<QLoggingCategory>(full->constData());
    r.names.insert(key, full);
    // The hash holds pointers, so growing it leaves references already handed out valid.
    r.categories.insert(key, made);
    return *made;
}

QString privateValue(const QString& text) {
    return showsPrivateValues() ? text : QStringLiteral("<private>");
}

bool showsPrivateValues() {
    return showPrivate().load();
}

void setShowsPrivateValues(bool on) {
    showPrivate().store(on);
}

} // namespace velto::Logging
