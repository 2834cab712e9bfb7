/*
 * Fetches a signed feed, decides whether it names a newer version and reports one of three
 * results. checkForUpdates() or the delayed automatic check enters check(), which hands the
 * injected fetch a completion callback. That callback passes the body through UpdateFeed::open(),
 * compares versions, stamps the check date and emits checkFinished(). m_started and m_checking
 * together form the gate that keeps two checks from overlapping; start() has to open it first.
 */
#include "platform/SoftwareUpdater.h"

#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "platform/VersionOrder.h"

#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>

namespace velto {

namespace {

using json = nlohmann::json;

const QLoggingCategory& lcUpdates() {
    return Logging::category("Updates");
}

// AbortOnBase64DecodingErrors makes one character outside the alphabet fail the whole text; the
// default decoding would skip it and return bytes all the same.
std::optional<QByteArray> strictBase64(const std::string& text) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

// A field of another type counts as absent, so get<std::string>() doesn't throw: {"version": 2}
// names no version.
std::optional<std::string> stringField(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

std::optional<QByteArray> UpdateFeed::publicKey(const QString& base64) {
    // Trimmed first because strict decoding fails on a trailing newline. A 32-byte key takes 44
    // base64 characters, the last one padding.
    auto key = strictBase64(base64.trimmed().toStdString());
    if (!key || key->size() != 32) {
        return std::nullopt;
    }
    return key;
}

bool UpdateFeed::verify(const QByteArray& publicKey, const QByteArray& data,
                        const QByteArray& signature) {
    if (publicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named, and the data has to go through the
    // one-shot EVP_DigestVerify rather than update and final calls.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means valid. Errors can come back negative, so a plain truth test would accept them.
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
               size_t(data.size())) == 1;
}

UpdateFeedItem UpdateFeed::open(const QByteArray& body, const QByteArray& publicKey) {
    // The limit is 1 << 20 = 1048576 bytes, and a body of just that size still passes. Checked
    // before parsing, so an oversized body costs no JSON tree.
    if (body.size() > kMaxBodySize) {
        throw UpdateFeedError("The update feed is too large to be an update feed.");
    }
    // With exceptions off, malformed JSON comes back as a discarded value whose is_object() is
    // false, so it ends in the same error as an envelope that lacks a field.
    const json envelope =
        json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    const std::optional<std::string> feedText =
        envelope.is_object() ? stringField(envelope, "feed") : std::nullopt;
    const std::optional<std::string> signatureText =
        envelope.is_object() ? stringField(envelope, "signature") : std::nullopt;
    const auto feed = feedText ? strictBase64(*feedText) : std::nullopt;
    const auto signature = signatureText ? strictBase64(*signatureText) : std::nullopt;
    if (!feed || !signature) {
        throw UpdateFeedError("The update feed isn’t signed, so it wasn’t used.");
    }
    // Nothing of the document is read before this: a feed anyone could have written is
    // worth nothing, however it was fetched.
    if (!verify(publicKey, *feed, *signature)) {
        throw UpdateFeedError("The update feed’s signature doesn’t match, so it wasn’t used.");
    }
    // Parses the very bytes that were verified, so what is read is what was signed.
    const json document =
        json::parse(feed->constData(), feed->constData() + feed->size(), nullptr, false);
    const std::optional<std::string> version =
        document.is_object() ? stringField(document, "version") : std::nullopt;
    if (!version || version->empty()) {
        throw UpdateFeedError("The update feed names no version.");
    }
    UpdateFeedItem item;
    item.version = QString::fromStdString(*version);
    // A version was found, so the document is known to be an object here. A malformed or non-https
    // link doesn't fail the feed: the item is still returned, only with no page.
    if (const auto link = stringField(document, "link")) {
        const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
        if (url.isValid() && url.scheme().toLower() == u"https") {
            item.link = url;
        }
    }
    item.notes = QString::fromStdString(stringField(document, "notes").value_or(std::string()));
    return item;
}

SoftwareUpdater::SoftwareUpdater(QUrl feed, QByteArray publicKey, QString currentVersion,
                                 Fetch fetch, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_feed(std::move(feed)), m_key(std::move(publicKey)),
      m_version(std::move(currentVersion)), m_fetch(std::move(fetch)), m_defaults(defaults) {}

void SoftwareUpdater::start() {
    if (m_started) {
        return;
    }
    m_started = true;
    emit canCheckForUpdatesChanged(canCheckForUpdates());
    const std::optional<QDateTime> last = lastUpdateCheckDate();
    // A missing or unparsable date counts as due. A check 23 hours ago gives 82800 seconds, under
    // 86400, so none is scheduled. The timer fires once and isn't renewed.
    const bool due = !last || last->secsTo(QDateTime::currentDateTimeUtc()) >= 24 * 3600;
    if (automaticallyChecksForUpdates() && due) {
        // Later than the launch, so the check never costs the start a thing.
        QTimer::singleShot(60000, this, [this] {
            // Asked again because a minute has passed: the setting may be off by now, or a check
            // the user started may be running.
            if (canCheckForUpdates() && automaticallyChecksForUpdates()) {
                check(false);
            }
        });
    }
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const {
    return m_defaults.boolValue(QString::fromLatin1(automaticKey)).value_or(false);
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
    m_defaults.set(QString::fromLatin1(automaticKey), on);
}

std::optional<QDateTime> SoftwareUpdater::lastUpdateCheckDate() const {
    const auto text = m_defaults.stringValue(QString::fromLatin1(lastCheckKey));
    if (!text) {
        return std::nullopt;
    }
    QDateTime date = QDateTime::fromString(*text, Qt::ISODate);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

void SoftwareUpdater::checkForUpdates() {
    if (canCheckForUpdates()) {
        check(true);
    }
}

// Compares the gate before and after, so the signal goes out only when canCheckForUpdates() really
// changes.
void SoftwareUpdater::setChecking(bool checking) {
    const bool before = canCheckForUpdates();
    m_checking = checking;
    if (before != canCheckForUpdates()) {
        emit canCheckForUpdatesChanged(canCheckForUpdates());
    }
}

void SoftwareUpdater::check(bool userInitiated) {
    setChecking(true);
    // The QPointer turns null when the updater is destroyed, so a fetch that answers late touches
    // nothing.
    auto finish = [self = QPointer(this), userInitiated](FetchResult fetched) {
        if (!self) {
            return;
        }
        Result result = Failed{};
        if (const QString* failure = std::get_if<QString>(&fetched)) {
            result = Failed{QStringLiteral("The update feed couldn’t be reached: ") + *failure};
        } else {
            try {
                UpdateFeedItem item = UpdateFeed::open(std::get<QByteArray>(fetched), self->m_key);
                // An equal or older feed version is no update; UpToDate carries the running
                // version, not the feed's.
                if (compareVersions(item.version, self->m_version) > 0) {
                    result = Available{std::move(item)};
                } else {
                    result = UpToDate{self->m_version};
                }
            } catch (const UpdateFeedError& e) {
                result = Failed{QString::fromUtf8(e.what())};
            }
        }
        if (const auto* failed = std::get_if<Failed>(&result)) {
            qCWarning(lcUpdates(), "Update check failed: %s", qUtf8Printable(failed->message));
        }
        // Failures are stamped too, so after an unreachable feed the next automatic check also
        // waits out the day.
        self->m_defaults.set(QString::fromLatin1(lastCheckKey),
                             QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString());
        // The gate opens before checkFinished, so a slot on that signal can start another check at
        // once.
        self->setChecking(false);
        emit self->checkFinished(result, userInitiated);
    };
    // Without a fetch the callback runs right here, so checkFinished is emitted before
    // checkForUpdates() returns and the gate is released as usual.
    if (!m_fetch) {
        finish(QStringLiteral("this build has no network stack."));
        return;
    }
    m_fetch(m_feed, std::move(finish));
}

QString SoftwareUpdater::message(const Result& result) {
    if (const auto* available = std::get_if<Available>(&result)) {
        QString text = QStringLiteral("Velto %1 is available.").arg(available->item.version);
        if (!available->item.notes.isEmpty()) {
            text += u' ' + available->item.notes;
        }
        return text;
    }
    if (const auto* upToDate = std::get_if<UpToDate>(&result)) {
        return QStringLiteral("You’re up to date: Velto %1 is the newest version.")
            .arg(upToDate->version);
    }
    return std::get<Failed>(result).message;
}

} // namespace velto
