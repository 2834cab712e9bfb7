#pragma once

// The CSV import sheet's state and rules, apart from its view: the chosen file and its
// preview, the mapping of file columns onto table columns with what is wrong with it, the
// note on how the import behaves on this engine, and the sheet's transfer job. The sheet
// holds only the preview; the import streams the whole file.

#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/transfer/CSVImportPlan.h"
#include "VeltoCore/transfer/CSVPreview.h"
#include "VeltoCore/transfer/TransferJob.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class ImportCSVSheetModel : public QObject {
    Q_OBJECT
public:
    /// The table tab's part: its session and relation, and how to reload its page after a
    /// successful import (asking first when it has pending edits).
    struct Target {
        std::shared_ptr<DatabaseSession> session;
        CatalogRelation relation;
        std::function<void()> reloadBrowser;
    };

    explicit ImportCSVSheetModel(Target target, QObject* parent = nullptr);

    const Target& target() const { return m_target; }
    TransferJob* job() const { return m_job; }
    std::optional<QString> file() const { return m_file; }
    const std::optional<CSVPreview>& preview() const { return m_preview; }
    std::optional<QString> readError() const { return m_readError; }
    /// Whether the chosen file's preview is being read (off the window's thread: a long first
    /// record is read on to its end).
    bool readingPreview() const { return m_readingPreview; }
    bool hasHeader() const { return m_hasHeader; }
    void setHasHeader(bool on);
    const QList<std::optional<QString>>& targets() const { return m_targets; }

    /// The file the open panel gave: a new job, then a fresh preview, read on a worker;
    /// `changed` tells when it is there.
    void chooseFile(const QString& path);
    void loadPreview(std::optional<QChar> delimiter);
    void autoMap();
    void setTarget(int position, std::optional<QString> column);

    /// Columns the file may go into: no generated and no always-identity columns. From the
    /// session's catalog once it has the table's columns; until then from the sheet's own
    /// read of them (started with the sheet), so a sheet opened right after a connect
    /// doesn't wait for the whole catalog.
    QList<CatalogColumn> targetColumns() const;
    /// Why the table's columns couldn't be read, when the sheet's own read failed.
    const std::optional<QString>& columnsError() const { return m_columnsError; }
    QStringList fileColumns() const;
    QString sampleValue(int column) const;
    std::optional<CSVImportPlan> plan() const;
    bool canImport() const;
    /// The mapping's messages, in order; each with its kind for the view's symbol.
    enum class MessageKind { info, error, warning };
    QList<std::pair<MessageKind, QString>> messages() const;
    QString transactionNote() const;
    QString title() const;
    void importFile();
    void stop();

    /// "a", "a and b", "a, b and c".
    static QString joinedNames(const QStringList& names);

signals:
    void changed();

private:
    void replaceJob();
    static QCoro::Task<void> readPreview(QPointer<ImportCSVSheetModel> self, quint64 generation,
                                         QString path, std::optional<QChar> delimiter);
    static QCoro::Task<void> readColumns(QPointer<ImportCSVSheetModel> self,
                                         std::shared_ptr<DatabaseSession> session,
                                         CatalogRelation relation);

    Target m_target;
    std::optional<QString> m_file;
    std::optional<CSVPreview> m_preview;
    std::optional<QString> m_readError;
    bool m_readingPreview = false;
    quint64 m_previewGeneration = 0; ///< a later read's result replaces an earlier one's
    TransferJob* m_job = nullptr;
    bool m_hasHeader = true;
    QList<std::optional<QString>> m_targets;
    std::optional<QList<CatalogColumn>> m_readColumns; ///< the sheet's own read, when it ran
    std::optional<QString> m_columnsError;
};

} // namespace velto
