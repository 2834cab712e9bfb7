/*
 * Keeps each profile's windows and tabs in a JSON file, with the last known map held in memory. A
 * save updates m_kept and queues write(), which encodes on the writer thread; a read first flushes
 * that queue, then goes through load() and decode(). take() hands out earlier windows and notes
 * their ids in m_taken, and a later save that brings another window's id drops them from the file.
 * Decoding is all or nothing, and a file that fails it is moved aside when restoring or writing.
 */
#include "Velto/app/OpenTabs.h"

#include "platform/AppPaths.h"
#include "platform/FileWriteQueue.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace velto {

namespace {

const QLoggingCategory& lcTabs() {
    return Logging::category("Tabs");
}

using json = nlohmann::json;

// A tabs file lists a few windows of a few dozen tabs; far bigger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
// What a file holds of query texts, so that it stays well within kMaxFileBytes (a UTF-16
// unit is at most six bytes of JSON). The query drafts keep every text: a tab's copy here
// only stands in for a missing draft.
constexpr qsizetype kMaxInlineText = 1024 * 1024;
// Counted in UTF-16 units for one whole file: 8 Mi units at six bytes each are at most 48 MiB,
// which leaves 16 MiB of kMaxFileBytes for everything else.
constexpr qsizetype kInlineBudget = 8 * 1024 * 1024;

// The tab as the file keeps it: a file tab's text that is still its file's, and a text over
// the bounds, are left to its draft.
TabTransfer bounded(TabTransfer tab, qsizetype& inlineLeft) {
    if (tab.kind != TabTransfer::Kind::query) {
        return tab;
    }
    // Both texts must be present and equal: once a file tab has been edited, its text is kept here
    // like any other.
    const bool fileText = tab.querySource && tab.querySource->contains("file") && tab.sql &&
                          tab.savedText && *tab.sql == *tab.savedText;
    if (fileText) {
        tab.sql.reset();
        tab.savedText.reset();
    }
    // sql comes first, so it gets what is left of the budget before savedText does. With 100 units
    // left, an sql of 80 stays and leaves 20, and a savedText of 30 is then dropped. A text is
    // kept only if it fits, so inlineLeft never goes below zero.
    for (std::optional<QString>* text : {&tab.sql, &tab.savedText}) {
        if (*text && ((*text)->size() > kMaxInlineText || (*text)->size() > inlineLeft)) {
            text->reset();
        } else if (*text) {
            inlineLeft -= (*text)->size();
        }
    }
    return tab;
}

// The Z is a quoted literal, not worked out from the date, so toUTC() has to come first.
// 14:05:09.700 at UTC+1 is written as 13:05:09Z, its milliseconds dropped.
std::string dateText(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

// A text without a zone is taken as local time; toUTC() brings every form to the same footing for
// the sort in take().
std::optional<QDateTime> dateFromText(const std::string& text) {
    const QDateTime date = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date.toUTC();
}

} // namespace

OpenTabs::OpenTabs(QString folder) : m_folder(std::move(folder)) {}

OpenTabs::~OpenTabs() {
    // The queued writes refer to this store.
    for (auto it = m_kept.keyBegin(); it != m_kept.keyEnd(); ++it) {
        // saveLater() enters a profile in m_kept before it queues a write, so these keys cover
        // every write that may still refer to this store.
        flush(*it);
    }
}

// The queue knows a write by its path, so this must be the very string that saveLater() enqueues
// under.
void OpenTabs::flush(const QUuid& profileID) const {
    FileWriteQueue::shared().flush(fileURL(profileID));
}

OpenTabs& OpenTabs::shared() {
    static OpenTabs tabs(AppPaths::supportDirectory() + QStringLiteral("/tabs"));
    return tabs;
}

QString OpenTabs::fileURL(const QUuid& profileID) const {
    return m_folder + u'/' + uuidText(profileID) + QStringLiteral(".json");
}

QByteArray OpenTabs::encode(const File& file) {
    json windows = json::object();
    // One budget serves all windows of the file. The map runs in order of window id, so when texts
    // are many, the later ids are the ones that lose theirs.
    qsizetype inlineLeft = kInlineBudget;
    for (auto it = file.cbegin(); it != file.cend(); ++it) {
        json tabs = json::array();
        for (const TabTransfer& tab : it->tabs) {
            tabs.push_back(bounded(tab, inlineLeft).toJSON());
        }
        json window = json::object();
        window["tabs"] = std::move(tabs);
        if (it->selectedTabID) {
            window["selectedTabID"] = uuidText(*it->selectedTabID).toStdString();
        }
        window["updatedAt"] = dateText(it->updatedAt);
        windows[uuidText(it.key()).toStdString()] = std::move(window);
    }
    const json document = {{"windows", std::move(windows)}};
    // "replace" puts U+FFFD in place of invalid UTF-8. The default handler would throw an
    // exception that write() doesn't catch.
    return QByteArray::fromStdString(document.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<OpenTabs::File> OpenTabs::decode(const QByteArray& bytes) {
    const json document =
        json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // parse() is told not to throw and returns a discarded value for bad JSON; that is no object
    // either, so it leaves here too.
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto windows = document.find("windows");
    if (windows == document.end() || !windows->is_object()) {
        return std::nullopt;
    }
    File file;
    // The handler below catches tab errors only. The type checks before each get() therefore
    // matter: a wrong type must return here, not raise the library's own exception.
    try {
        for (auto it = windows->begin(); it != windows->end(); ++it) {
            const auto windowID = uuidFromText(QString::fromStdString(it.key()));
            const json& record = it.value();
            if (!windowID || !record.is_object()) {
                return std::nullopt;
            }
            const auto tabs = record.find("tabs");
            const auto updated = record.find("updatedAt");
            if (tabs == record.end() || !tabs->is_array() || updated == record.end() ||
                !updated->is_string()) {
                return std::nullopt;
            }
            Window window;
            const auto date = dateFromText(updated->get<std::string>());
            if (!date) {
                return std::nullopt;
            }
            window.updatedAt = *date;
            for (const json& tab : *tabs) {
                window.tabs.append(TabTransfer::fromJSON(tab));
            }
            const auto selected = record.find("selectedTabID");
            // Missing and null both mean that no tab is selected, whereas a value that isn't a
            // UUID fails the whole file.
            if (selected != record.end() && !selected->is_null()) {
                if (!selected->is_string()) {
                    return std::nullopt;
                }
                window.selectedTabID =
                    uuidFromText(QString::fromStdString(selected->get<std::string>()));
                if (!window.selectedTabID) {
                    return std::nullopt;
                }
            }
            file.insert(*windowID, std::move(window));
        }
    } catch (const TabTransferDecodeError&) {
        return std::nullopt;
    }
    return file;
}

// Doesn't flush, so callers do that first or may see an older file. `out` is assigned only on ok.
OpenTabs::Load OpenTabs::load(const QUuid& profileID, File& out) const {
    const LocalFile::Read read = LocalFile::read(fileURL(profileID), kMaxFileBytes);
    switch (read.outcome) {
    case LocalFile::Outcome::missing:
        return Load::missing;
    case LocalFile::Outcome::notRegular: // a FIFO or device is not ours to set aside
    case LocalFile::Outcome::unreadable:
        return Load::unreadable;
    // Counted as undecodable, not unreadable, so that readStored() moves it aside as write() does.
    case LocalFile::Outcome::tooLarge:
        return Load::undecodable;
    case LocalFile::Outcome::ok:
        break;
    }
    auto decoded = decode(read.bytes);
    if (!decoded) {
        return Load::undecodable;
    }
    out = std::move(*decoded);
    return Load::ok;
}

OpenTabs::File OpenTabs::read(const QUuid& profileID) const {
    // Without this, a save still in the queue would be missed and the older file returned.
    flush(profileID);
    File file;
    if (load(profileID, file) != Load::ok) {
        return {};
    }
    return file;
}

OpenTabs::File OpenTabs::current(const QUuid& profileID) const {
    const auto it = m_kept.constFind(profileID);
    if (it != m_kept.cend()) {
        return *it;
    }
    // An empty result is kept as well, so a missing file is looked for once and not at each call.
    File file = read(profileID);
    m_kept.insert(profileID, file);
    return file;
}

QString OpenTabs::setAside(const QString& path) const {
    const QFileInfo info(path);
    const QString base = info.dir().filePath(QStringLiteral("unreadable-") + info.fileName());
    QString target = base;
    // exists() follows links and is false for a dangling one, hence the second test. The names
    // tried for X.json are unreadable-X.json, unreadable-X.json-2, unreadable-X.json-3 and so on.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        target = base + u'-' + QString::number(n);
    }
    if (QFile::rename(path, target)) {
        qCWarning(lcTabs) << "Set an undecodable open-tabs file aside";
        return QFileInfo(target).fileName();
    }
    qCWarning(lcTabs) << "Couldn't set an undecodable open-tabs file aside";
    return {};
}

void OpenTabs::save(File file, const QUuid& profileID) {
    saveLater(std::move(file), profileID);
    flush(profileID);
}

void OpenTabs::saveLater(File file, const QUuid& profileID) {
    auto taken = m_taken.find(profileID);
    if (taken != m_taken.end()) {
        // With A and B taken, a map of A and B is saved as it is, so a crash can still restore
        // them. A map of A, B and C shows that a window of this run has its own entry: only C is
        // written, and the taken ids are forgotten.
        const bool ownEntry = std::any_of(file.keyBegin(), file.keyEnd(),
                                          [&](const QUuid& id) { return !taken->contains(id); });
        if (ownEntry) {
            for (const QUuid& id : *taken) {
                file.remove(id);
            }
            m_taken.erase(taken);
        }
    }
    // Stored after the taken entries are dropped and before the write is queued, so current()
    // gives the new map at once. The writer gets a map of its own and never touches m_kept.
    m_kept.insert(profileID, file);
    const QString path = fileURL(profileID);
    FileWriteQueue::shared().enqueue(path,
                                     [this, path, file = std::move(file)] { write(path, file); });
}

void OpenTabs::write(const QString& path, const File& file) const {
    // Checked at every write, as a file put there since the last one is no less ours to keep.
    const LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    // A missing file goes straight on to the write; only contents that were read and refused, or
    // are too large to read, are moved.
    if (read.outcome == LocalFile::Outcome::tooLarge ||
        (read.outcome == LocalFile::Outcome::ok && !decode(read.bytes))) {
        setAside(path);
    }
    try {
        AppPaths::writePrivateFile(path, encode(file));
    } catch (const AppFolderError& error) {
        // The map stays in m_kept, and as each save writes the whole map, the next one brings the
        // file up to date.
        qCWarning(lcTabs) << "Couldn't save the open tabs:" << error.what();
    }
}

// Touches neither m_kept nor m_taken, which is what lets it run off the main thread; take() does
// that bookkeeping. `setAsideAs` is written only for an undecodable file, and is empty if the move
// failed.
std::optional<OpenTabs::File> OpenTabs::readStored(const QUuid& profileID,
                                                   QString* setAsideAs) const {
    flush(profileID);
    File file;
    switch (load(profileID, file)) {
    case Load::missing:
    case Load::unreadable:
        return std::nullopt;
    case Load::undecodable: {
        const QString name = setAside(fileURL(profileID));
        if (setAsideAs) {
            *setAsideAs = name;
        }
        return std::nullopt;
    }
    case Load::ok:
        break;
    }
    return file;
}

QList<OpenTabs::Window> OpenTabs::take(const QUuid& profileID) {
    return take(profileID, readStored(profileID));
}

QList<OpenTabs::Window> OpenTabs::take(const QUuid& profileID, std::optional<File> stored) {
    // What the file holds now, so the restoring window's first save reads nothing.
    m_kept.insert(profileID, stored.value_or(File()));
    // m_kept already holds an empty map by now, so current() won't go back to the disk.
    if (!stored) {
        return {};
    }
    const File& file = *stored;
    QSet<QUuid>& taken = m_taken[profileID];
    QList<Window> windows;
    for (auto it = file.cbegin(); it != file.cend(); ++it) {
        // A second take() in the same run skips what the first handed out, so two windows of one
        // profile don't restore the same tabs.
        if (taken.contains(it.key())) {
            continue;
        }
        taken.insert(it.key());
        windows.append(*it);
    }
    // The operator[] above made an entry even when there was no window to take; an empty one isn't
    // left behind.
    if (taken.isEmpty()) {
        m_taken.remove(profileID);
    }
    // Times are read back in whole seconds, so ties are likely; the stable sort leaves tied
    // windows in order of their ids.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const Window& a, const Window& b) { return a.updatedAt < b.updatedAt; });
    return windows;
}

} // namespace velto
