#pragma once

// The export sheet's state and rules, apart from its view: the format and options (kept
// in the user defaults so every sheet opens with the last choices), the columns, the
// rows of a table source, and the sheet's own transfer job. The sheet never holds rows:
// it turns the source into one statement, the options and the chosen positions.

#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/transfer/ExportOptions.h"
#include "VeltoCore/transfer/TransferJob.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;
class UserDefaults;

class ExportSheetModel : public QObject {
    Q_OBJECT
public:
    /// What is exported: a table tab's rows or a query result. The table tab fills in the
    /// statement maker (the page statement with its literals written in, every row when
    /// asked), so this sheet knows no table model.
    struct Source {
        enum class Kind { table, query };
        Kind kind = Kind::query;
        QStringList columns;
        std::shared_ptr<DatabaseSession> session;
        QString baseName; ///< file name and title: relation name or query title
        QString sql;      ///< query
        /// query: which of the statement's results is exported, from 0 (its run's part)
        int64_t resultSet = 0;
        std::function<QString(bool wholeTable)> tableStatement; ///< table
        std::optional<CatalogRelation> relation;                ///< table
        QString quotedName;                                     ///< table: the INSERT table
        bool filtered = false;    ///< table: the browser's query is filtered
        int64_t pageRowCount = 0; ///< table: rows of the loaded page
    };

    ExportSheetModel(Source source, UserDefaults& defaults, QObject* parent = nullptr);

    const Source& source() const { return m_source; }
    TransferJob* job() const { return m_job; }

    ExportFormat format() const { return m_format; }
    void setFormat(ExportFormat format);
    bool header() const;
    void setHeader(bool on);
    QString delimiter() const;
    void setDelimiter(const QString& text);
    QString nullText() const;
    void setNullText(const QString& text);
    int64_t rowsPerInsert() const;
    void setRowsPerInsert(int64_t n);
    bool transaction() const;
    void setTransaction(bool on);

    QString insertTable() const { return m_insertTable; }
    void setInsertTable(const QString& text);
    bool wholeTable() const { return m_wholeTable; }
    void setWholeTable(bool on);
    const QSet<int>& chosen() const { return m_chosen; }
    void setChosen(int position, bool on);
    void chooseAll();
    void chooseNone();
    std::optional<QString> destination() const { return m_destination; }

    /// The formats the picker lists: no SQL for MongoDB and Redis.
    QList<ExportFormat> formats() const;
    QList<int> chosenPositions() const;
    /// "All N", "None" or "n of N".
    QString columnSummary() const;
    QStringList generatedColumnNames() const;
    /// Each time the sheet is shown: every column, the INSERT table from the source.
    void resetColumns();
    void dropGeneratedColumns();
    QString exportStatement() const;
    ExportOptions exportOptions() const;
    /// The Rows picker's two labels.
    QString allRowsLabel() const;
    QString pageRowsLabel() const;
    /// The notes under the form.
    QStringList notes() const;
    /// The suggested file name: base name (through FileNames::safeFileName), a dot and the
    /// format's extension.
    QString suggestedFileName() const;
    bool canExport() const;
    /// Starts the export into `destination` (the save panel's answer).
    void beginExport(const QString& destination);
    void stopExport();

signals:
    void changed();

private:
    Source m_source;
    UserDefaults& m_defaults;
    ExportFormat m_format = ExportFormat::csv;
    QString m_insertTable;
    bool m_wholeTable = true;
    QSet<int> m_chosen;
    TransferJob* m_job = nullptr;
    std::optional<QString> m_destination;
};

} // namespace velto
