#include "Velto/shell/TipHooks.h"

#include "Velto/app/AppModel.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/tips/AppTips.h"
#include "platform/TipsEngine.h"

#include <QPointer>

namespace velto {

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
    // the hidden statements a run adds of its own.
    environment.recordHistory = [tips, record = std::move(environment.recordHistory)](
                                    const QueryEditorModel::HistoryEntry& entry) {
        if (record) {
            record(entry);
        }
        if (tips) {
            tips->donate(
                QString::fromLatin1(entry.succeeded ? AppTips::ranQuery : AppTips::queryFailed));
        }
    };
    if (!environment.makeTableModel) {
        return;
    }
    environment.makeTableModel = [tips, make = std::move(environment.makeTableModel)](
                                     const std::shared_ptr<DatabaseSession>& session,
                                     const CatalogRelation& relation,
                                     const QList<ColumnFilter>& filters) {
        std::shared_ptr<TableTabModel> model = make(session, relation, filters);
        auto* table = dynamic_cast<TableBrowserModel*>(model.get());
        if (!table) {
            return model;
        }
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
