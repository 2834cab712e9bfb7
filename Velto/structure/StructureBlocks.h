#pragma once

// The small views the structure tab is assembled from: a fact (label over value), a
// section header with its count, a dismissable notice, a text field that commits inline,
// and the rows and list of the indexes, constraints and triggers sections. None reads a
// model: each shows what it is given and reports through its callbacks. Their colours and
// strike-through say which objects are new, will be dropped or failed to commit. Main
// thread only.

#include <QColor>
#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velto {

class ClampedLabel;

/// A label in the caption font and secondary colour, the value below it.
class Fact : public QWidget {
    Q_OBJECT
public:
    Fact(const QString& label, const QString& value, QWidget* parent = nullptr);
    QString label() const;
    QString value() const;

private:
    QLabel* m_label;
    QLabel* m_value;
};

/// A headline title with its count on a capsule, the content below.
class StructureSection : public QWidget {
    Q_OBJECT
public:
    /// `content` becomes a child of the section.
    StructureSection(const QString& title, int count, QWidget* content, QWidget* parent = nullptr);
    QString title() const;
    int count() const { return m_count; }

private:
    QLabel* m_title;
    int m_count;
};

/// One line: a warning symbol, the message (at most 4 lines) and a close button.
class StructureNotice : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 620;

    StructureNotice(const QString& message, std::function<void()> dismiss,
                    QWidget* parent = nullptr);
    QString message() const;
    void setMessage(const QString& message);
    QToolButton* dismissButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ClampedLabel* m_text;
    QToolButton* m_close;
    std::function<void()> m_dismiss;
};

/// A plain field that edits a value in place. Return commits (also an unchanged text);
/// leaving the field commits only a changed text; Escape puts the value back. A new value
/// never overwrites an edit in progress.
class InlineTextField : public QWidget {
    Q_OBJECT
public:
    enum class Axis { horizontal, vertical };

    InlineTextField(Axis axis, std::function<void(const QString&)> commit,
                    QWidget* parent = nullptr);

    void setValue(const QString& value);
    const QString& value() const { return m_value; }
    void setPlaceholder(const QString& placeholder);
    void setEditable(bool editable);
    /// The text colour worked out from the palette in force, so it follows the appearance.
    void setTextColor(std::function<QColor(const QPalette&)> colourOf);
    void setFieldFont(const QFont& font);
    /// The text being edited.
    QString text() const;
    bool isFocused() const;
    QWidget* editor() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setText(const QString& text);
    void adjustHeight();
    void applyTextColour();

    Axis m_axis;
    std::function<void(const QString&)> m_commit;
    QString m_value;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_lines = nullptr;
    std::function<QColor(const QPalette&)> m_textColour;
};

/// One index, constraint or trigger: title, tags, detail, and an action button.
class ItemRow : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString title; ///< tooltip, accessible name and menu title
        QString symbol;
        bool isEnabled = true;
        std::function<void()> perform;
    };
    struct TagSpec {
        QString text;
        QColor color;
    };
    /// A link after the tags (a trigger's function).
    struct Link {
        QString title;
        QString toolTip;
        std::function<void()> open;
    };
    struct Data {
        QString title;
        QString detail;
        bool isNew = false;
        bool isDropped = false;
        bool failed = false;
        std::optional<Action> action;
        QList<TagSpec> tags;
        std::optional<Link> link;
    };

    explicit ItemRow(Data data, QWidget* parent = nullptr);
    void setData(Data data);
    const Data& data() const { return m_data; }
    bool isHovering() const { return m_hovering; }
    QToolButton* actionButton() const { return m_button; }
    /// The context menu as it opens now ("Copy SQL", then the action); owned by the caller.
    QMenu* makeMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuild();
    void updateButtonOpacity();

    Data m_data;
    bool m_hovering = false;
    QWidget* m_header;
    QLabel* m_title;
    QLabel* m_detail;
    QToolButton* m_button;
};

/// The rows of a section in a scroll view, then the add button.
class ItemList : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString key; ///< keeps a row (and its hover state) across updates
        ItemRow::Data data;
    };

    ItemList(std::optional<QString> addTitle, std::function<void()> add, QWidget* parent = nullptr);

    /// Rows by key: a kept key keeps its row widget.
    void setEntries(const QList<Entry>& entries);
    /// No effect without an add title.
    void setAddBlocker(std::optional<QString> blocker);
    QList<ItemRow*> rows() const { return m_order; }
    QPushButton* addButton() const { return m_add; }

private:
    QVBoxLayout* m_rows;
    QPushButton* m_add = nullptr;
    QHash<QString, ItemRow*> m_byKey;
    QList<ItemRow*> m_order;
};

} // namespace velto
