#pragma once

// The application's one link to the software-update stand-in (platform/SoftwareUpdater).
// It decides once, when made, whether this build has a usable feed: an https feed address
// and an Ed25519 public key in the information dictionary. With one it starts the updater
// and mirrors its can-check flag; without one there is no controller, and every entry point
// says that this build doesn't check for updates.
//
// Hazards:
// - Main thread only.
// - Qt Network is not touched here: the feed's fetch loads it at the first check.

#include "platform/SoftwareUpdater.h"

#include <QList>
#include <QObject>

#include <nlohmann/json.hpp>

namespace velto {

class UserDefaults;

class Updater : public QObject {
    Q_OBJECT
public:
    /// What the Updates tab shows when there is no controller.
    static constexpr const char* noFeedText = "This build doesn’t check for updates";

    /// Decides from `info` (an information dictionary) and starts the controller when there
    /// is one. `fetch` reads the feed; networkFetch() when unset.
    Updater(const nlohmann::json& info, UserDefaults& defaults, SoftwareUpdater::Fetch fetch = {},
            QObject* parent = nullptr);

    /// The process's one instance, on the build's information dictionary and the standard
    /// defaults; made on first use.
    static Updater& shared();

    /// None when this build has no usable feed.
    SoftwareUpdater* controller() const { return m_controller; }
    /// The controller's can-check flag; false without a controller.
    bool canCheck() const { return m_canCheck; }
    /// The controller's automatic-check flag; false without one, and writing does nothing then.
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);

    /// The feed's fetch over Qt Network (loaded on first use), trusting also these PEM
    /// certificates (tests' own CA). Bodies over UpdateFeed::kMaxBodySize are refused.
    static SoftwareUpdater::Fetch networkFetch(QList<QByteArray> extraCertificatesPEM = {});
    /// The result window of a check the user asked for (window-modal to the active window).
    static void showResult(const SoftwareUpdater::Result& result);

signals:
    void canCheckChanged(bool canCheck);
    /// Every write of automaticallyChecks, also of the value it held.
    void automaticallyChecksChanged();

private:
    void setCanCheck(bool canCheck);

    SoftwareUpdater* m_controller = nullptr;
    bool m_canCheck = false;
};

} // namespace velto
