/*
 * Keeps settings as one JSON object in memory, loaded from a file at construction and saved whole.
 * Typed readers go through value(), where a command-line argument hides the stored value of the
 * same key; set() and remove() touch only the stored one. m_mutex guards the object, the arguments
 * and the last write error, because saves run on a pool thread and report back. Readers therefore
 * get copies, and changed() is emitted after the lock is released.
 */
#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"
#include "platform/FileWriteQueue.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"
#include "platform/NumberText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <limits>

namespace velto {

namespace {

const QLoggingCategory& lcDefaults() {
    return Logging::category("App");
}

// A defaults file is a few kilobytes; a huge one is not ours and is not read into memory.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

std::string keyOf(const QString& key) {
    return key.toStdString();
}

// Beside itself as "unreadable-<name>", never replacing an earlier copy.
void setAside(const QString& path) {
    try {
        // A failure here is only logged; load() returns without the file's contents either way.
        AppPaths::setAside(path, QStringLiteral("unreadable-"));
    } catch (const AppFolderError&) {
        qCWarning(lcDefaults) << "Couldn't set the unreadable defaults file aside";
    }
}

} // namespace

UserDefaults::UserDefaults(QString filePath, QMap<QString, QString> arguments)
    : m_path(std::move(filePath)), m_arguments(std::move(arguments)) {
    // A store that went before may still have a write of this file queued.
    FileWriteQueue::shared().flush(m_path);
    load();
}

UserDefaults::~UserDefaults() {
    // The queued write reports to this store.
    flush();
}

void UserDefaults::flush() {
    FileWriteQueue::shared().flush(m_path);
}

UserDefaults& UserDefaults::standard() {
    // Built on first use, and the arguments are read just then, so the application object has to
    // exist before the first call.
    static UserDefaults defaults(defaultFilePath(), argumentDomain(QCoreApplication::arguments()));
    return defaults;
}

QString UserDefaults::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Velto/defaults.json");
}

QMap<QString, QString> UserDefaults::argumentDomain(const QStringList& arguments) {
    QMap<QString, QString> domain;
    // Starts past the program name and takes pairs of "-key value". For app -size 5 --quiet
    // -offset -3 it stores size = 5, skips --quiet for its double dash, then stores offset = -3,
    // since the word after a key is its value whatever it starts with. A last key with no value is
    // ignored, and a repeated key keeps its later value.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.size() < 2 || argument[0] != u'-' || argument[1] == u'-') {
            continue;
        }
        domain.insert(argument.mid(1), arguments[i + 1]);
        ++i;
    }
    return domain;
}

QMap<QString, QString> UserDefaults::arguments() const {
    std::lock_guard lock(m_mutex);
    return m_arguments;
}

void UserDefaults::load() {
    const LocalFile::Read read = LocalFile::read(m_path, kMaxFileBytes);
    switch (read.outcome) {
    case LocalFile::Outcome::missing:
        return;
    case LocalFile::Outcome::notRegular:
    case LocalFile::Outcome::unreadable:
        // Unlike an oversized or malformed file, this one isn't set aside: a failed read says
        // nothing of its contents.
        qCWarning(lcDefaults) << "Couldn't read the defaults file:" << read.error;
        return;
    case LocalFile::Outcome::tooLarge:
        setAside(m_path);
        return;
    case LocalFile::Outcome::ok:
        break;
    }
    const QByteArray& bytes = read.bytes;
    Value parsed =
        Value::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // Catches malformed text, which parses to a discarded value, and valid JSON of another kind,
    // such as an array. Either is set aside before a later save can overwrite it.
    if (!parsed.is_object()) {
        setAside(m_path);
        return;
    }
    m_stored = std::move(parsed);
}

std::optional<UserDefaults::Value> UserDefaults::storedValue(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_stored.find(keyOf(key));
    if (it == m_stored.end()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<UserDefaults::Value> UserDefaults::value(const QString& key) const {
    {
        // This scope releases the mutex before storedValue() takes it again.
        std::lock_guard lock(m_mutex);
        const auto arg = m_arguments.constFind(key);
        if (arg != m_arguments.cend()) {
            return Value(arg->toStdString());
        }
    }
    return storedValue(key);
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const auto v = value(key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_boolean()) {
        return v->get<bool>();
    }
    // Text counts as a Boolean only when it came from the command line: -key YES gives true, a
    // stored "yes" gives none. An argument outside the accepted words also gives none, not the
    // stored value.
    if (v->is_string() && arguments().contains(key)) {
        const QString text = QString::fromStdString(v->get<std::string>()).toLower();
        if (text == u"yes" || text == u"true" || text == u"1") {
            return true;
        }
        if (text == u"no" || text == u"false" || text == u"0") {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integerValue(const QString& key) const {
    const auto v = value(key);
    if (!v) {
        return std::nullopt;
    }
    // Tested first because is_number_integer() is true of unsigned values as well, and the parser
    // keeps non-negative integers as unsigned. 9223372036854775808, one past the signed maximum,
    // gives none instead of wrapping negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) {
        return v->get<std::int64_t>();
    }
    if (v->is_string() && arguments().contains(key)) {
        return NumberText::parseInteger(QString::fromStdString(v->get<std::string>()));
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    const auto v = value(key);
    if (!v) {
        return std::nullopt;
    }
    // Integers count too, so a stored 3 reads as 3.0.
    if (v->is_number()) {
        return v->get<double>();
    }
    if (v->is_string() && arguments().contains(key)) {
        return NumberText::parseDouble(QString::fromStdString(v->get<std::string>()));
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const auto v = value(key);
    if (!v || !v->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(v->get<std::string>());
}

std::optional<UserDefaults::Value> UserDefaults::objectValue(const QString& key) const {
    const auto v = value(key);
    if (!v || !v->is_object()) {
        return std::nullopt;
    }
    return v;
}

void UserDefaults::set(const QString& key, Value value) {
    bool differs = false;
    {
        std::lock_guard lock(m_mutex);
        const std::string name = keyOf(key);
        const auto it = m_stored.find(name);
        // Compared before `value` is moved from. An equal value is still saved again, but not
        // reported.
        differs = it == m_stored.end() || *it != value;
        m_stored[name] = std::move(value);
        writeLocked();
    }
    // Outside the lock: an observer reads the store.
    if (differs) {
        emit changed(key);
    }
}

void UserDefaults::remove(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        // An absent key costs no save and no signal.
        if (m_stored.erase(keyOf(key)) == 0) {
            return;
        }
        writeLocked();
    }
    emit changed(key);
}

std::optional<QString> UserDefaults::lastWriteError() const {
    // Lets a queued save finish, so the answer covers the latest set(). It has to come before the
    // lock: the save takes m_mutex to record its outcome, and waiting for it with the mutex held
    // would deadlock.
    FileWriteQueue::shared().flush(m_path);
    std::lock_guard lock(m_mutex);
    return m_writeError;
}

// The caller holds m_mutex, since dump() reads m_stored. The text is a snapshot, so later changes
// don't reach a save already queued.
void UserDefaults::writeLocked() {
    // Invalid UTF-8 in a text is replaced rather than failing the whole write.
    QByteArray text = QByteArray::fromStdString(
        m_stored.dump(4, ' ', false, Value::error_handler_t::replace) + '\n');
    // Set from the main thread (a window's first show, a tip's count): the temporary file's
    // create, its rename and the sync waited on a busy disk, so a pool thread does them all.
    FileWriteQueue::shared().enqueue(m_path, [this, text = std::move(text)] {
        std::optional<QString> error;
        try {
            AppPaths::writePrivateFile(m_path, text);
        } catch (const AppFolderError& failure) {
            error = QString::fromStdString(failure.what());
            qCWarning(lcDefaults) << "Couldn't save the defaults:" << failure.what();
        }
        // Locked only after the disk work, so a slow save doesn't hold up readers. On success
        // `error` is empty and clears an earlier failure.
        std::lock_guard lock(m_mutex);
        m_writeError = error;
    });
}

} // namespace velto
