#pragma once

// The strip above a table tab's grid in which the user writes the table's filter. It edits
// the draft filter fields of the tab's TableBrowserModel and asks the model to apply them;
// it keeps no copy of them and builds no query text. Condition mode shows one line per
// draft condition (checkbox, column menu, operator menu, value field, remove/add buttons)
// and a "Match all"/"Match any" choice from two conditions on; raw mode one text field for
// the engine's own filter text. Both end with the recent-filters menu, the raw-mode switch,
// "Clear" and "Apply". The cells are placed by FilterLines. Main thread only.
//
// The lines are rebuilt only when their shape changes (conditions added, removed, moved
// to or from the any-column marker or to an operator without a value); edits within a
// line update its widgets in place, so a value field keeps the keyboard while typing.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;

namespace velto {

class FilterLines;
class TableBrowserModel;

class FilterBar : public QWidget {
    Q_OBJECT
public:
    /// The bar over `model`, which must outlive it or be deleted first (the bar then shows
    /// nothing more).
    explicit FilterBar(TableBrowserModel* model, QWidget* parent = nullptr);
    ~FilterBar() override;

    /// The condition whose value field has (or is to get) the keyboard; none when no value
    /// field has it.
    std::optional<quint64> focusedField() const { return m_focusedField; }
    /// The value field of a condition, for focus and tests; null in raw mode or for an
    /// operator without a value.
    QLineEdit* valueField(quint64 id) const;
    /// The raw-mode text field; null in condition mode.
    QLineEdit* rawField() const;

    bool hasHeightForWidth() const override { return true; }

signals:
    /// Down in one of the bar's text fields: the keys are wanted on the rows below, as in
    /// any list's filter field.
    void rowsWanted();

public:
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Parts;
    struct Line;

    /// Rebuilds the cells when the shape changed, else updates them in place.
    void sync();
    void rebuild();
    void buildLine(Line& line, int count);
    void updateLine(Line& line, int count);
    void refreshTrailing();
    void fillRecentMenu();
    /// Moves the keyboard to the condition's value field (once it exists).
    void focusField(std::optional<quint64> id);
    void takeFocusRequest();
    /// The shape the current cells were built for.
    QString shape() const;

    QPointer<TableBrowserModel> m_model;
    FilterLines* m_lines = nullptr;
    std::unique_ptr<Parts> m_parts;
    std::optional<quint64> m_focusedField;
    QString m_shape;
};

} // namespace velto
