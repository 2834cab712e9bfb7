#pragma once

// The user defaults: settings kept as one JSON file in the config folder
// ($XDG_CONFIG_HOME/Velto/defaults.json), each value with its JSON type, so that a rule such
// as "pageSize holds an integer" can tell a number from a text. Over the file lies the
// argument domain: "-key value" pairs of the command line. An argument overrides the stored
// value of its key for reading and is never written to the file.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>

namespace velto {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    using Value = nlohmann::json;

    /// Reads the file at once. A missing file is an empty store; a file that is not a JSON
    /// object is renamed aside ("unreadable-…" beside it, never replacing an earlier one)
    /// and the store starts empty.
    explicit UserDefaults(QString filePath, QMap<QString, QString> arguments = {});
    /// Waits for the store's queued write.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    /// The process's store on defaultFilePath() with the argument domain of the
    /// application's command line; made on first use (needs the Qt application object).
    static UserDefaults& standard();
    /// "defaults.json" in the folder "Velto" of the user's config folder.
    static QString defaultFilePath();
    /// The "-key value" pairs of a command line (the program name first): an argument that
    /// begins with one dash names a key, the next argument is its value, taken unchanged.
    /// A key at the end without a value is dropped; a repeated key keeps its last value.
    static QMap<QString, QString> argumentDomain(const QStringList& arguments);

    const QString& filePath() const { return m_path; }
    QMap<QString, QString> arguments() const;

    /// The value under the key: an argument as a JSON string, else the stored value.
    std::optional<Value> value(const QString& key) const;
    /// Only the stored value, without the argument domain.
    std::optional<Value> storedValue(const QString& key) const;

    // Typed reads. A value of another type reads as absent. An argument is text and reads
    // as the asked type when its text has that form.
    /// Stored boolean; an argument "yes"/"true"/"1" or "no"/"false"/"0" in any case.
    std::optional<bool> boolValue(const QString& key) const;
    /// Stored integer within the signed 64-bit range; an argument by NumberText::parseInteger.
    std::optional<std::int64_t> integerValue(const QString& key) const;
    /// Any stored number; an argument by NumberText::parseDouble.
    std::optional<double> doubleValue(const QString& key) const;
    /// Stored text; an argument's text.
    std::optional<QString> stringValue(const QString& key) const;
    /// Stored JSON object (arguments are never objects).
    std::optional<Value> objectValue(const QString& key) const;

    /// Stores the value and queues a write of the whole file (0600 in its 0700 folder) on a
    /// pool thread (platform/FileWriteQueue.h): the caller never creates, renames or syncs a
    /// file, and a newer value's write replaces one still waiting. The argument domain is
    /// left alone, so an argument of the key still wins when reading. A failed write keeps
    /// the value in memory and is logged; lastWriteError() tells it.
    /// Both tell changed() when the stored value really changes.
    void set(const QString& key, Value value);
    void remove(const QString& key);
    /// Returns once the file holds the last value set (the queued write done, here if it
    /// had not begun).
    void flush();
    /// The message of the last failed write, after flush(); cleared by a write that succeeds.
    std::optional<QString> lastWriteError() const;

signals:
    /// The stored value of the key changed (set or removed), told on the thread that changed
    /// it, so that a view showing it follows at once.
    void changed(const QString& key);

private:
    void load();
    void writeLocked();

    QString m_path;
    QMap<QString, QString> m_arguments;
    mutable std::mutex m_mutex;
    Value m_stored = Value::object();
    std::optional<QString> m_writeError;
};

} // namespace velto
