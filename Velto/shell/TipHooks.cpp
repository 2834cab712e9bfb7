/*
 * Connects the application's and a window's hooks to the tips engine. The hooks hold the engine
 * weakly, so events that come after it is gone are dropped. The history hook and the table factory
 * already in the environment are wrapped, not replaced, and go on doing their work first.
 * Donations for finished statements are also throttled through a shared burst state.
 */
#include "Velto/shell/TipHooks.h"

#include "Velto/app/AppModel.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/tips/AppTips.h"
#include "platform/TipsEngine.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

namespace velto {

namespace {

// Statement counts of a burst, stored together.
struct DonationBurst {
    static constexpr int kAtOnce = 20;
    static constexpr int kWaitMs = 500;
    // Invalid until the first statement, then restarted by the first one to come a second or more
    // after the last start.
    QElapsedTimer second;
    int inSecond = 0;
    // Counts by event name. While the engine lives, a non-empty map means that a timer is pending
    // to store it.
    QHash<QString, int> waiting;
};

} // namespace

void TipHooks::install(AppModel& app, TipsEngine& engine) {
    QPointer<TipsEngine> tips(&engine);
    app.setConnectedEvent([tips] {
        if (tips) {
            tips->donate(QString::fromLatin1(AppTips::connected));
        }
    });
}

void TipHooks::install(WorkspaceModel::Environment& environment, TipsEngine& engine) {
    QPointer<TipsEngine> tips(&engine);
    environment.tipEvent = [tips](const QString& event) {
        if (tips) {
            tips->donate(event);
        }
    };
    environment.tipActedOn = [tips](const QString& tip) {
        if (tips) {
            tips->invalidate(tip);
        }
    };
    // A finished statement reaches the history's hook once, done or failed, and never for
    // the hidden statements a run adds of its own. A script finishes thousands a second, and
    // each count rewrote the settings: past the first few of a second, counts wait a moment
    // and are stored together.
    auto burst = std::make_shared<DonationBurst>();
    // The earlier hook is moved into the capture before the new function is assigned over it. The
    // burst is shared, so copies of this function and the pending timer work on the same counts.
    environment.recordHistory = [tips, burst, record = std::move(environment.recordHistory)](
                                    const QueryEditorModel::HistoryEntry& entry) {
        // The history is recorded first, and also when the engine is gone.
        if (record) {
            record(entry);
        }
        if (!tips) {
            return;
        }
        const QString event =
            QString::fromLatin1(entry.succeeded ? AppTips::ranQuery : AppTips::queryFailed);
        if (!burst->second.isValid() || burst->second.elapsed() >= 1000) {
            burst->second.start();
            burst->inSecond = 0;
        }
        // If 50 statements finish within 200 ms, the first 20 are donated one by one and the other
        // 30 wait, to be stored as one donation per event name. Once something waits, later
        // statements join it even if a new second has begun.
        if (++burst->inSecond <= DonationBurst::kAtOnce && burst->waiting.isEmpty()) {
            tips->donate(event);
            return;
        }
        if (burst->waiting.isEmpty()) {
            // With the engine as the timer's context, the timer is dropped if the engine is
            // destroyed first.
            QTimer::singleShot(DonationBurst::kWaitMs, tips.data(), [tips, burst] {
                // Emptying the map before donating lets a statement that finishes meanwhile start
                // a wait of its own, and keeps the loop off a map that is changing.
                const QHash<QString, int> waiting = std::exchange(burst->waiting, {});
                for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                    if (tips) {
                        tips->donate(it.key(), it.value());
                    }
                }
            });
        }
        ++burst->waiting[event];
    };
    // Wrapping an empty factory would make it look set and then throw when called.
    if (!environment.makeTableModel) {
        return;
    }
    environment.makeTableModel = [tips, make = std::move(environment.makeTableModel)](
                                     const std::shared_ptr<DatabaseSession>& session,
                                     const CatalogRelation& relation,
                                     const QList<ColumnFilter>& filters) {
        std::shared_ptr<TableTabModel> model = make(session, relation, filters);
        auto* table = dynamic_cast<TableBrowserModel*>(model.get());
        // Other kinds of model, and null, pass through unchanged.
        if (!table) {
            return model;
        }
        // The table is both sender and context, so the connection ends with it. The hooks capture
        // just the engine pointer; holding the shared model here would keep it alive for good.
        QObject::connect(table, &TableBrowserModel::turnedPage, table, [tips] {
            if (tips) {
                tips->donate(QString::fromLatin1(AppTips::turnedPage));
            }
        });
        auto actedOn = [tips](AppTips::Tip tip) {
            if (tips) {
                tips->invalidate(AppTips::identifier(tip));
            }
        };
        QObject::connect(table, &TableBrowserModel::filteringStarted, table,
                         [actedOn] { actedOn(AppTips::Tip::filter); });
        QObject::connect(table, &TableBrowserModel::reviewOpened, table,
                         [actedOn] { actedOn(AppTips::Tip::review); });
        return model;
    };
}

} // namespace velto
