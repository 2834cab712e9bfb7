#pragma once

// The query drafts of one connection profile: a JSON array of drafts in
// "drafts/<PROFILE-ID>.json" of the application folder, shared by every window of the
// profile, pretty-printed (keys not sorted), dates ISO-8601 in UTC without fractions.
// The file is written 0600 inside the 0700 application folder, because it holds the
// user's SQL. Neither operation ever fails towards its caller; a file that cannot be
// decoded is moved aside as "<PROFILE-ID>.unreadable-<seconds>.json" and never deleted.
// The process keeps the last list loaded or saved per file, so the windows of a profile can
// merge their drafts without reading the file back. Any thread.
//
// What the shared file holds is bounded, so that it always reads back: a file tab's text that
// is still the file's is kept as the file's digest (the text is read from the file again at
// restore), and a text too long for the shared file is kept beside it, in
// "drafts/<PROFILE-ID>-texts/", as its exact UTF-16 units.

#include "Velto/query/QuerySource.h"
#include "VeltoUI/editor/PieceText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace velto {

namespace QueryDrafts {

/// One query tab's draft.
struct Draft {
    QUuid id; ///< the tab model's id
    QString title;
    /// Shared with the editor it was taken from, and made whole only on the writer thread.
    PieceText text;
    QDateTime updatedAt;
    std::optional<QuerySource> source;
    std::optional<QString> savedText;
    /// Where load() left the text or the saved text unread: `text` or `savedText` is then
    /// empty until readKept() reads it. A save writes such a reference back as it stood.
    struct Kept {
        QString file; ///< a text kept beside the file: its name there
        /// The source file's own text: what its text hashed to (empty: not known, and the
        /// file is taken as it is).
        QByteArray digest;
        bool operator==(const Kept&) const = default;
    };
    std::optional<Kept> textKept;
    std::optional<Kept> savedTextKept;
    bool operator==(const Draft&) const = default;
};

/// The text of a query file as a tab holds it, or why it can't be read.
struct FileText {
    std::optional<QString> text;
    QString error; ///< when there is no text
};

/// Reads what load() left unread (textKept, savedTextKept): a text kept beside the file, and a
/// file tab's text from its file through `readFile`; the words for a window about what could
/// not be kept (the file changed or is gone, a kept text is missing). Off the main thread:
/// it reads whole files.
QStringList readKept(QList<Draft>& drafts, const QUuid& profileID,
                     const std::function<FileText(const QString& path)>& readFile);

/// The drafts file of a profile; nothing is checked or created.
QString fileURL(const QUuid& profileID);
/// The stored drafts in file order; empty when there is no usable file. Reads the file
/// (after the profile's queued write) and keeps what it read. `setAsideAs`, when given, gets
/// the name an undecodable file was moved to.
QList<Draft> load(const QUuid& profileID, QString* setAsideAs = nullptr);
/// The list last loaded or saved in this process; load() when there is none yet.
QList<Draft> kept(const QUuid& profileID);
/// Replaces the profile's file with the list (an empty list writes "[]"); returns once it is
/// written.
void save(const QList<Draft>& drafts, const QUuid& profileID);
/// save() on a writer thread: returns at once, and a later save of the profile supersedes
/// this one if it has not begun.
void saveLater(const QList<Draft>& drafts, const QUuid& profileID);
/// Returns once the profile's queued write is on disk.
void flush(const QUuid& profileID);

} // namespace QueryDrafts

} // namespace velto
