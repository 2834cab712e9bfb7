#include "Velto/query/QueryDrafts.h"

#include "ClientCore/WireText.h"
#include "VeltoCore/jsonfields/JSONFields.h"
#include "platform/AppPaths.h"
#include "platform/FileWriteQueue.h"
#include "platform/LocalFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QtEndian>

#include <nlohmann/json.hpp>

namespace velto::QueryDrafts {

namespace {

// A script's bytes that aren't text are lone surrogates, which JSON keeps only escaped.
std::optional<QString> unescaped(std::optional<QString> text) {
    if (text) {
        *text = unescapeLoneSurrogates(*text);
    }
    return text;
}

// More than this is no drafts file of ours; reading it whole would only waste memory.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
// What the shared file holds of texts, so that it stays well within kMaxFileBytes whatever
// they are (a UTF-16 unit is at most six bytes of JSON): a longer text, or one past the
// budget, is kept beside it.
constexpr qsizetype kMaxInlineText = 1024 * 1024;
constexpr qsizetype kInlineBudget = 8 * 1024 * 1024;
// A text kept beside the file is one the editor held: 2 bytes a unit.
constexpr qint64 kMaxKeptTextBytes = qint64(1) << 31;

using detail::dateText;

// Only the internet date-time form without fractions: 2026-03-01T10:00:00Z.
QDateTime parseDate(const std::string& raw) {
    const std::optional<QDateTime> date = detail::internetDate(QString::fromStdString(raw));
    if (!date) {
        throw nlohmann::json::other_error::create(501, "invalid date", nullptr);
    }
    return *date;
}

std::optional<QString> optionalText(const nlohmann::json& item, const char* key) {
    if (!item.contains(key) || item.at(key).is_null()) {
        return std::nullopt;
    }
    return QString::fromStdString(item.at(key).get<std::string>());
}

// {"file": name} or {"source": digest in hex}; absent when the member is.
std::optional<Draft::Kept> keptFrom(const nlohmann::json& item, const char* key) {
    const auto found = item.find(key);
    if (found == item.end() || found->is_null()) {
        return std::nullopt;
    }
    Draft::Kept kept;
    if (found->contains("file")) {
        kept.file = QString::fromStdString(found->at("file").get<std::string>());
        // Only a name in the texts folder.
        if (kept.file.isEmpty() || kept.file.contains(u'/') || kept.file.startsWith(u'.')) {
            throw nlohmann::json::other_error::create(501, "invalid kept text", nullptr);
        }
    } else {
        kept.digest =
            QByteArray::fromHex(QByteArray::fromStdString(found->at("source").get<std::string>()));
        if (kept.digest.isEmpty()) {
            throw nlohmann::json::other_error::create(501, "invalid digest", nullptr);
        }
    }
    return kept;
}

nlohmann::ordered_json keptJSON(const Draft::Kept& kept) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (!kept.file.isEmpty()) {
        out["file"] = kept.file.toStdString();
    } else {
        out["source"] = kept.digest.toHex().toStdString();
    }
    return out;
}

// "drafts/<PROFILE-ID>-texts" beside "drafts/<PROFILE-ID>.json".
QString textsFolder(const QString& draftsPath) {
    const QFileInfo info(draftsPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-texts"));
}

// The text's UTF-16 units, little-endian: every text the editor holds, exactly.
QByteArray unitsOf(const PieceText& text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    text.forEachPiece([&](QStringView piece) {
        const qsizetype at = bytes.size();
        bytes.resize(at + piece.size() * 2);
        qToLittleEndian<char16_t>(piece.utf16(), piece.size(), bytes.data() + at);
    });
    return bytes;
}

QString textOfUnits(const QByteArray& bytes) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData(), text.size(),
                                reinterpret_cast<char16_t*>(text.data()));
    return text;
}

QByteArray digestOf(const QString& text) {
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * 2),
        QCryptographicHash::Blake2b_256);
}

// On the writer thread: what it last wrote beside each drafts file, so an unchanged text is
// neither written nor hashed again.
struct WrittenTexts {
    QHash<QString, PieceText> texts; // kept file path → the text written there
    QHash<QString, QString> saved;   // kept file path → the saved text written there
    QList<std::pair<QString, QByteArray>> digests; // the last texts hashed, shared
};
QMutex g_writtenMutex;
WrittenTexts g_written;

QByteArray cachedDigest(const QString& text) {
    const QMutexLocker lock(&g_writtenMutex);
    for (const auto& [hashed, digest] : std::as_const(g_written.digests)) {
        if (hashed.size() == text.size() && hashed.constData() == text.constData()) {
            return digest;
        }
    }
    if (g_written.digests.size() >= 8) {
        g_written.digests.removeFirst();
    }
    g_written.digests.append({text, digestOf(text)});
    return g_written.digests.last().second;
}

// Writes `text` to the kept file unless that is what it holds already.
void writeKept(const QString& path, const PieceText& text) {
    {
        const QMutexLocker lock(&g_writtenMutex);
        const auto it = g_written.texts.constFind(path);
        if (it != g_written.texts.cend() && it->isSameSnapshot(text) && QFileInfo::exists(path)) {
            return;
        }
    }
    AppPaths::writePrivateFile(path, unitsOf(text));
    const QMutexLocker lock(&g_writtenMutex);
    g_written.texts.insert(path, text);
}

void writeKeptSaved(const QString& path, const QString& text) {
    {
        const QMutexLocker lock(&g_writtenMutex);
        const auto it = g_written.saved.constFind(path);
        if (it != g_written.saved.cend() && it->constData() == text.constData() &&
            it->size() == text.size() && QFileInfo::exists(path)) {
            return;
        }
    }
    AppPaths::writePrivateFile(path, unitsOf(PieceText(text)));
    const QMutexLocker lock(&g_writtenMutex);
    g_written.saved.insert(path, text);
}

// Per file path, the list last loaded or saved.
QMutex g_keptMutex;
QHash<QString, QList<Draft>> g_kept;
QHash<QString, quint64> g_saves; // per path, how many saves were kept

quint64 savesOf(const QString& path) {
    const QMutexLocker lock(&g_keptMutex);
    return g_saves.value(path);
}

QList<Draft> decodeFile(const QString& path, QString* setAsideAs) {
    const LocalFile::Read read = LocalFile::read(path, kMaxFileBytes);
    const bool tooLarge = read.outcome == LocalFile::Outcome::tooLarge;
    // Missing, unreadable or no regular file (a FIFO, a device): nothing to restore or move.
    if (read.outcome != LocalFile::Outcome::ok && !tooLarge) {
        return {};
    }
    const QByteArray& bytes = read.bytes;
    try {
        if (tooLarge) {
            throw nlohmann::json::other_error::create(501, "file too large", nullptr);
        }
        const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!document.is_array()) {
            throw nlohmann::json::other_error::create(501, "not an array", nullptr);
        }
        QList<Draft> drafts;
        for (const nlohmann::json& item : document) {
            Draft draft;
            draft.id = QUuid::fromString(QString::fromStdString(item.at("id").get<std::string>()));
            if (draft.id.isNull()) {
                throw nlohmann::json::other_error::create(501, "invalid id", nullptr);
            }
            draft.title = QString::fromStdString(item.at("title").get<std::string>());
            // A script's bytes that aren't text are lone surrogates, kept escaped.
            draft.text = PieceText(
                unescapeLoneSurrogates(QString::fromStdString(item.at("text").get<std::string>())));
            draft.updatedAt = parseDate(item.at("updatedAt").get<std::string>());
            if (item.contains("source") && !item.at("source").is_null()) {
                draft.source = item.at("source").get<QuerySource>();
            }
            draft.savedText = unescaped(optionalText(item, "savedText"));
            draft.textKept = keptFrom(item, "textKept");
            draft.savedTextKept = keptFrom(item, "savedTextKept");
            drafts.append(draft);
        }
        return drafts;
    } catch (const nlohmann::json::exception&) {
        const QFileInfo info(path);
        const QString aside = info.dir().filePath(
            info.completeBaseName() + QStringLiteral(".unreadable-") +
            QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral(".json"));
        if (QFile::rename(path, aside) && setAsideAs) {
            *setAsideAs = QFileInfo(aside).fileName();
        }
        return {};
    }
}

void encodeAndWrite(const QString& path, const QList<Draft>& drafts) {
    const QString folder = textsFolder(path);
    QSet<QString> referenced;
    qsizetype inlineLeft = kInlineBudget;
    // Whether a text goes into the shared file; counts it when it does.
    const auto fitsInline = [&inlineLeft](qsizetype size) {
        if (size > kMaxInlineText || size > inlineLeft) {
            return false;
        }
        inlineLeft -= size;
        return true;
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    try {
        for (const Draft& draft : drafts) {
            const QString idText = draft.id.toString(QUuid::WithoutBraces).toUpper();
            nlohmann::ordered_json item;
            item["id"] = idText.toStdString();
            item["title"] = draft.title.toStdString();
            // A file tab whose text is still its file's keeps only the file's digest: the
            // text is read from the file again at restore.
            bool fileText = false;
            if (!draft.textKept && !draft.savedTextKept && draft.source && draft.source->isFile() &&
                draft.savedText) {
                PieceText text = draft.text;
                fileText = text.equalsSharing(*draft.savedText);
            }
            std::optional<Draft::Kept> textKept = draft.textKept;
            std::optional<Draft::Kept> savedKept = draft.savedTextKept;
            if (fileText) {
                textKept = Draft::Kept{QString(), cachedDigest(*draft.savedText)};
            } else if (!textKept && !fitsInline(draft.text.size())) {
                textKept = Draft::Kept{idText + QStringLiteral("-text.utf16"), {}};
                writeKept(folder + u'/' + textKept->file, draft.text);
            }
            item["text"] = textKept ? std::string()
                                    : escapeLoneSurrogates(draft.text.toString()).toStdString();
            if (textKept) {
                item["textKept"] = keptJSON(*textKept);
            }
            item["updatedAt"] = dateText(draft.updatedAt);
            if (draft.source) {
                item["source"] = *draft.source;
            }
            if (!fileText && !savedKept && draft.savedText &&
                !fitsInline(draft.savedText->size())) {
                if (draft.source && draft.source->isFile()) {
                    savedKept = Draft::Kept{QString(), cachedDigest(*draft.savedText)};
                } else {
                    savedKept = Draft::Kept{idText + QStringLiteral("-saved.utf16"), {}};
                    writeKeptSaved(folder + u'/' + savedKept->file, *draft.savedText);
                }
            }
            if (savedKept) {
                item["savedTextKept"] = keptJSON(*savedKept);
            } else if (draft.savedText && !fileText) {
                item["savedText"] = escapeLoneSurrogates(*draft.savedText).toStdString();
            }
            for (const std::optional<Draft::Kept>& kept : {textKept, savedKept}) {
                if (kept && !kept->file.isEmpty()) {
                    referenced.insert(kept->file);
                }
            }
            list.push_back(std::move(item));
        }
        AppPaths::writePrivateFile(path, QByteArray::fromStdString(list.dump(2)));
    } catch (const std::exception&) {
        // Drafts are a convenience: a failed write keeps the old file and reports nothing.
        return;
    }
    // The texts no draft names any more go, once the file that named them is replaced.
    QDirIterator kept(folder, QDir::Files | QDir::Hidden);
    while (kept.hasNext()) {
        const QString name = QFileInfo(kept.next()).fileName();
        if (!referenced.contains(name)) {
            QFile::remove(folder + u'/' + name);
            const QMutexLocker lock(&g_writtenMutex);
            g_written.texts.remove(folder + u'/' + name);
            g_written.saved.remove(folder + u'/' + name);
        }
    }
}

} // namespace

QString fileURL(const QUuid& profileID) {
    return QDir(AppPaths::supportDirectory())
        .filePath(QStringLiteral("drafts/") + profileID.toString(QUuid::WithoutBraces).toUpper() +
                  QStringLiteral(".json"));
}

QList<Draft> load(const QUuid& profileID, QString* setAsideAs) {
    const QString path = fileURL(profileID);
    const quint64 saves = savesOf(path);
    FileWriteQueue::shared().flush(path);
    QList<Draft> drafts = decodeFile(path, setAsideAs);
    const QMutexLocker lock(&g_keptMutex);
    // A save made while this read ran (on another thread) is newer than the file.
    if (g_saves.value(path) == saves) {
        g_kept.insert(path, drafts);
    }
    return drafts;
}

QList<Draft> kept(const QUuid& profileID) {
    {
        const QMutexLocker lock(&g_keptMutex);
        const auto it = g_kept.constFind(fileURL(profileID));
        if (it != g_kept.cend()) {
            return *it;
        }
    }
    return load(profileID);
}

void save(const QList<Draft>& drafts, const QUuid& profileID) {
    saveLater(drafts, profileID);
    flush(profileID);
}

void saveLater(const QList<Draft>& drafts, const QUuid& profileID) {
    const QString path = fileURL(profileID);
    {
        const QMutexLocker lock(&g_keptMutex);
        g_kept.insert(path, drafts);
        ++g_saves[path];
    }
    FileWriteQueue::shared().enqueue(path, [path, drafts] { encodeAndWrite(path, drafts); });
}

void flush(const QUuid& profileID) {
    FileWriteQueue::shared().flush(fileURL(profileID));
}

QStringList readKept(QList<Draft>& drafts, const QUuid& profileID,
                     const std::function<FileText(const QString& path)>& readFile) {
    const QString folder = textsFolder(fileURL(profileID));
    QStringList words;
    for (Draft& draft : drafts) {
        if (!draft.textKept && !draft.savedTextKept) {
            continue;
        }
        // A long title is one word a line can't break: its head.
        const QString title =
            draft.title.size() > 40 ? draft.title.left(39) + QStringLiteral("…") : draft.title;
        const QString name = QStringLiteral("“") + title + QStringLiteral("”");
        // A file's own text, read once for both.
        std::optional<FileText> read;
        const auto fileNow = [&]() -> const FileText& {
            if (!read) {
                read = draft.source && draft.source->isFile()
                           ? readFile(draft.source->url().toLocalFile())
                           : FileText{std::nullopt, QStringLiteral("it has no file")};
            }
            return *read;
        };
        const auto keptText = [&](const Draft::Kept& kept) -> std::optional<QString> {
            const LocalFile::Read got =
                LocalFile::read(folder + u'/' + kept.file, kMaxKeptTextBytes);
            if (got.outcome != LocalFile::Outcome::ok || got.bytes.size() % 2 != 0) {
                return std::nullopt;
            }
            return textOfUnits(got.bytes);
        };
        if (draft.textKept && !draft.textKept->file.isEmpty()) {
            if (std::optional<QString> text = keptText(*draft.textKept)) {
                draft.text = PieceText(std::move(*text));
            } else {
                words << QStringLiteral("The text of ") + name +
                             QStringLiteral(" kept from the last session couldn’t be read; its "
                                            "tab is empty.");
            }
        } else if (draft.textKept) {
            // The text was the file's: the file as it is now is the tab's text.
            const FileText& now = fileNow();
            if (now.text) {
                draft.text = PieceText(*now.text);
                draft.savedText = *now.text;
                if (!draft.textKept->digest.isEmpty() &&
                    digestOf(*now.text) != draft.textKept->digest) {
                    words << name + QStringLiteral(" changed on disk since the last session; "
                                                   "its tab shows the file as it is now.");
                }
            } else {
                draft.savedText.reset();
                words << QStringLiteral("Couldn’t read ") + name + QStringLiteral(" again (") +
                             now.error + QStringLiteral("); its tab is empty.");
            }
        }
        if (draft.savedTextKept && !draft.savedTextKept->file.isEmpty()) {
            draft.savedText = keptText(*draft.savedTextKept);
        } else if (draft.savedTextKept) {
            const FileText& now = fileNow();
            if (now.text && digestOf(*now.text) == draft.savedTextKept->digest) {
                draft.savedText = *now.text;
            } else {
                // Unknown what the file held when the tab last saved: the tab is unsaved.
                draft.savedText.reset();
                words << name + QStringLiteral(" changed on disk since the last session; its "
                                               "tab keeps its unsaved text.");
            }
        }
        draft.textKept.reset();
        draft.savedTextKept.reset();
    }
    return words;
}

} // namespace velto::QueryDrafts
