#pragma once

// The table tab's footer: two capsules side by side (stacked when narrow). The first says
// which rows are shown, the total when known, counts on request, shows the load time and
// the hidden columns, and opens the page's statement; the second carries the page size and
// the paging buttons. It keeps no data of its own apart from whether the statement panel is
// open: every element is redrawn from the model on its change signals, and every button
// calls a model operation. The shortcuts named in tooltips are bound elsewhere.
// Main thread only.

#include "Velto/table/TableBrowserModel.h"

#include <QFrame>
#include <QLocale>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace velto {

class StatusCapsule : public QWidget {
    Q_OBJECT
public:
    /// The model must outlive the footer.
    StatusCapsule(TableBrowserModel& model, QWidget* parent = nullptr);
    ~StatusCapsule() override;

    /// "Loading…" or "No rows" for an empty page, "1 row" / "n rows" when the whole table
    /// is this page, else "first–last".
    static QString rangeText(int64_t rows, int64_t offset, bool loading,
                             const std::optional<TableTabModel::RowCount>& known,
                             const QLocale& locale = QLocale());
    /// "of n" / "of ~n" after the range; none when unknown or already said by the range.
    static std::optional<QString> countText(int64_t rows, int64_t offset,
                                            const std::optional<TableTabModel::RowCount>& known,
                                            const QLocale& locale = QLocale());
    /// "1,000/page".
    static QString pageSizeLabel(int64_t limit, const QLocale& locale = QLocale());
    /// The page sizes the menu offers, in its order.
    static const QList<int64_t>& pageSizes();
    /// "2 hidden".
    static QString hiddenTitle(qsizetype count);
    /// The statement panel's SQL: the statement's text unchanged, "—" without one.
    static QString previewSQL(const std::optional<BoundStatement>& statement);
    /// The panel's parameter lines ("$1 = 'x'", "$2 = NULL"); none without parameters.
    static QStringList previewParameters(const std::optional<BoundStatement>& statement);

    // What the footer shows now, for tests and the view that hosts it.
    QString shownRange() const;
    /// Empty when no count text is shown.
    QString shownCount() const;
    QString shownLoadTime() const;
    bool showsCounting() const;
    bool showsCountButton() const;
    bool showsLoadSpinner() const;
    bool showSQL() const { return m_showSQL; }
    /// Opens or closes the statement panel (the show-query button's click).
    void setShowSQL(bool on);
    /// The open statement panel, or none.
    QWidget* sqlPanel() const { return m_panel.data(); }

    QPushButton* countButton() const { return m_countButton; }
    QPushButton* stopButton() const { return m_stop; }
    QToolButton* hiddenColumnsButton() const { return m_hidden; }
    QToolButton* showQueryButton() const { return m_showQuery; }
    QToolButton* pageSizeButton() const { return m_pageSize; }
    QToolButton* firstButton() const { return m_first; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* lastButton() const { return m_last; }
    /// The two capsules, for layout checks.
    QWidget* statusCapsule() const { return m_statusCapsule; }
    QWidget* pagingCapsule() const { return m_pagingCapsule; }

private:
    void refresh();
    void rebuildHiddenMenu();
    QToolButton* pagingButton(const QString& glyph, const QString& tip, const QString& name);

    TableBrowserModel& m_model;
    bool m_showSQL = false;
    QPointer<QFrame> m_panel;
    QWidget* m_statusCapsule;
    QWidget* m_pagingCapsule;
    QLabel* m_range;
    QLabel* m_count;
    QWidget* m_counting;
    QPushButton* m_stop;
    QPushButton* m_countButton;
    QLabel* m_loadSpinner;
    QLabel* m_loadTime;
    QToolButton* m_hidden;
    QToolButton* m_showQuery;
    QToolButton* m_pageSize;
    QToolButton* m_first;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_last;
};

} // namespace velto
