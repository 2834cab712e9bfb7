/*
 * Sets up update checks from the build's dictionary, loads the feed over the network and shows the
 * results of checks the user started. Without a usable HTTPS feed and key no controller is made,
 * so checking stays unavailable and automatic checks read as off. Otherwise SoftwareUpdater runs
 * the checks and calls the fetch function, whose FeedLoad answers with the body or an error text.
 * The controller's signals then update the can-check state and, on the shared instance, open a
 * message box.
 */
#include "Velto/updates/Updater.h"

#include "Velto/updates/InfoDictionary.h"
#include "VeltoCore/assistant/ClaudeNetwork.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace velto {

namespace {

// Spaces and tabs only, as the feed's rules say; a line break is not trimmed.
QString trimmedOfSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The begin < end guard stops at the end of an all-blank text: two spaces leave begin and end
    // both at 2, and the result is empty, which the constructor treats as not configured.
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// One feed load: gathers the body up to the limit, reports once, then goes.
class FeedLoad final : public QObject, public ClaudeLoadSink {
public:
    using Done = std::function<void(SoftwareUpdater::FetchResult)>;

    // The application is the parent, so a load still running at exit is destroyed with it;
    // otherwise report() schedules the deletion.
    FeedLoad(std::shared_ptr<ClaudeNetwork> network, Done done)
        : QObject(QCoreApplication::instance()), m_network(std::move(network)),
          m_done(std::move(done)) {}

    void begin(const QUrl& url) {
        ClaudeHTTPRequest request;
        request.url = url;
        request.method = "GET";
        request.headers = {{"Accept", "application/json"}};
        request.idleTimeout = std::chrono::milliseconds(30000);
        m_load = m_network->start(request, this);
    }

    void head(int status, const QList<QPair<QByteArray, QByteArray>>&) override {
        m_status = status;
    }
    void data(const QByteArray& bytes) override {
        // Checked before appending, so m_body never grows past the limit, and a body of exactly
        // kMaxBodySize is still accepted.
        if (m_body.size() + bytes.size() > UpdateFeed::kMaxBodySize) {
            report(QStringLiteral("the feed is larger than an update feed can be."));
            return;
        }
        m_body += bytes;
    }
    void finished() override {
        // m_status starts at 0, so a load that finishes without a head is reported as an error
        // too.
        if (m_status != 200) {
            report(QStringLiteral("the server answered with status %1.").arg(m_status));
            return;
        }
        // The argument's type carries the outcome: a QByteArray is the feed's body, a QString an
        // error description.
        report(m_body);
    }
    void failed(const QString& description) override { report(description); }

private:
    void report(SoftwareUpdater::FetchResult result) {
        // An empty m_done marks a load that has already reported. It is emptied before the
        // callback runs, so later events, such as more data after the size error, are ignored.
        if (!m_done) {
            return;
        }
        // The load may not be destroyed inside its own callback.
        auto done = std::exchange(m_done, nullptr);
        deleteLater();
        done(std::move(result));
    }

    std::shared_ptr<ClaudeNetwork> m_network; // outlives the load made on it
    Done m_done;
    // Declared after m_network because members are destroyed in reverse order, and the load has to
    // go before its network.
    std::unique_ptr<ClaudeLoad> m_load;
    QByteArray m_body;
    int m_status = 0;
};

} // namespace

Updater::Updater(const nlohmann::json& info, UserDefaults& defaults, SoftwareUpdater::Fetch fetch,
                 QObject* parent)
    : QObject(parent) {
    const QString feedText =
        trimmedOfSpacesAndTabs(InfoDictionary::text(info, InfoDictionary::feedURLKey));
    const QString keyText =
        trimmedOfSpacesAndTabs(InfoDictionary::text(info, InfoDictionary::publicKeyKey));
    if (feedText.isEmpty() || keyText.isEmpty()) {
        return;
    }
    const QUrl feed(feedText, QUrl::StrictMode);
    // A feed over plain HTTP is never used; neither is a key that can check no signature.
    if (!feed.isValid() || feed.scheme().isEmpty() || feed.scheme().toLower() != u"https") {
        return;
    }
    const std::optional<QByteArray> key = UpdateFeed::publicKey(keyText);
    if (!key) {
        return;
    }
    m_controller =
        new SoftwareUpdater(feed, *key, InfoDictionary::text(info, InfoDictionary::shortVersionKey),
                            fetch ? std::move(fetch) : networkFetch(), defaults, this);
    // Connected before start() so that a change made during it is heard. The direct call after
    // start() picks up a state that was set without a signal, and setCanCheck() swallows the
    // repeat if both arrive.
    connect(m_controller, &SoftwareUpdater::canCheckForUpdatesChanged, this,
            [this] { setCanCheck(m_controller->canCheckForUpdates()); });
    m_controller->start();
    setCanCheck(m_controller->canCheckForUpdates());
}

Updater& Updater::shared() {
    // The first call must come after the QApplication is made, since qApp becomes the parent. The
    // updater is destroyed with it, and the reference must not be used after that.
    static Updater* updater = [] {
        auto* made = new Updater(InfoDictionary::main(), UserDefaults::standard(), {}, qApp);
        if (made->m_controller) {
            // The framework's own result window, for checks the user asked for.
            connect(made->m_controller, &SoftwareUpdater::checkFinished, made,
                    [](const SoftwareUpdater::Result& result, bool userInitiated) {
                        if (userInitiated) {
                            showResult(result);
                        }
                    });
        }
        return made;
    }();
    return *updater;
}

void Updater::showResult(const SoftwareUpdater::Result& result) {
    const bool failed = std::holds_alternative<SoftwareUpdater::Failed>(result);
    auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information,
                                QStringLiteral("Software Update"), SoftwareUpdater::message(result),
                                QMessageBox::Ok, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With a second button the box would find no Escape button, and refuse to close.
    box->setEscapeButton(QMessageBox::Ok);
    if (const auto* available = std::get_if<SoftwareUpdater::Available>(&result)) {
        if (available->item.link) {
            // Nothing installs itself: the page is where the user fetches the new version.
            QPushButton* page =
                box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
            // The link is copied into the lambda because the click comes after this function has
            // returned, when result may be gone.
            connect(page, &QPushButton::clicked, box,
                    [url = *available->item.link] { QDesktopServices::openUrl(url); });
        }
    }
    // open() returns at once, which is why the box lives on the heap and deletes itself on
    // closing.
    box->open();
}

bool Updater::automaticallyChecks() const {
    return m_controller && m_controller->automaticallyChecksForUpdates();
}

void Updater::setAutomaticallyChecks(bool on) {
    if (m_controller) {
        m_controller->setAutomaticallyChecksForUpdates(on);
    }
    // Emitted even without a controller, so a listener that asked for true can read the value
    // again and find it still false.
    emit automaticallyChecksChanged();
}

void Updater::setCanCheck(bool canCheck) {
    if (m_canCheck != canCheck) {
        m_canCheck = canCheck;
        emit canCheckChanged(canCheck);
    }
}

SoftwareUpdater::Fetch Updater::networkFetch(QList<QByteArray> extraCertificatesPEM) {
    // Each call makes its own FeedLoad, so the function can be used repeatedly. With extra
    // certificates each call also creates its own network, kept alive by that load's shared
    // pointer.
    return [extraCertificatesPEM](const QUrl& url,
                                  std::function<void(SoftwareUpdater::FetchResult)> done) {
        std::shared_ptr<ClaudeNetwork> stack;
        // An exception while obtaining the network becomes an error result, so done is still
        // called and the check can end.
        try {
            stack = extraCertificatesPEM.isEmpty() ? ClaudeNetwork::shared()
                                                   : ClaudeNetwork::create(extraCertificatesPEM);
        } catch (const std::exception& e) {
            done(QString::fromUtf8(e.what()));
            return;
        }
        (new FeedLoad(std::move(stack), std::move(done)))->begin(url);
    };
}

} // namespace velto
