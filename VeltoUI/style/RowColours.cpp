/*
 * Works out a cell's colours from its style option, and keeps the palettes of a view's index
 * widgets in step with selection and focus. The colour functions hold no state: the group picks
 * the fill, and a tinted text is made readable on that fill. The following is done by one event
 * filter per view, whose refresh first reconnects to the view's current models, then walks the
 * cells and gives the widgets it finds their looks. View events and selection changes refresh at
 * once; model changes wait for the event loop.
 */
#include "VeltoUI/style/RowColours.h"

#include "VeltoUI/style/Palette.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <functional>

namespace velto::RowColours {

// Disabled is tested first, so a disabled item in an active view still takes the disabled colours.
QPalette::ColorGroup group(const QStyleOptionViewItem& option) {
    if (!(option.state & QStyle::State_Enabled)) {
        return QPalette::Disabled;
    }
    return option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
}

QColor fill(const QStyleOptionViewItem& option) {
    const QPalette::ColorGroup g = group(option);
    if (option.state & QStyle::State_Selected) {
        return option.palette.color(g, QPalette::Highlight);
    }
    return option.palette.color(g, option.features & QStyleOptionViewItem::Alternate
                                       ? QPalette::AlternateBase
                                       : QPalette::Base);
}

QColor text(const QStyleOptionViewItem& option) {
    return option.palette.color(group(option), option.state & QStyle::State_Selected
                                                   ? QPalette::HighlightedText
                                                   : QPalette::Text);
}

QColor text(const QStyleOptionViewItem& option, const QColor& colour) {
    return text(colour, fill(option));
}

QColor text(const QColor& colour, const QColor& under) {
    // A little over 4.5:1: the style draws the current cell a shade lighter (its focus frame),
    // and a text made to read at exactly 4.5 on the plain fill falls short there.
    return Palette::readable(colour, under, 4.8);
}

namespace {

constexpr const char* ownPaletteProperty = "veltoRowOwnPalette";

enum class Look { plain, selected, selectedWithoutFocus };

// Sets the palettes of a view's row widgets to their rows' looks whenever one may have
// changed; a widget whose look is unchanged is left alone (a palette set again would re-tint
// every label in it).
class Follower : public QObject {
public:
    // The first refresh also makes the model connections, through watch(), and catches a selection
    // made before this was installed.
    explicit Follower(QAbstractItemView& view) : QObject(&view), m_view(&view) {
        setObjectName(QStringLiteral("veltoRowColours"));
        view.installEventFilter(this);
        refresh();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_view) {
            switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::WindowActivate:
            case QEvent::WindowDeactivate:
            case QEvent::PaletteChange:
                refresh();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    // Rows come and their widgets are set after them, in the same turn of the loop.
    void refreshLater() {
        // One queued refresh serves many signals: a hundred rowsInserted in one turn end in one
        // walk. The flag drops before the refresh runs, so a change made during it can queue
        // another.
        if (m_queued) {
            return;
        }
        m_queued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_queued = false;
                refresh();
            },
            Qt::QueuedConnection);
    }

    void watch() {
        // Compared at each refresh, so a model or selection model swapped on the view is picked up
        // at the next one; a deleted one reads as null through its QPointer.
        if (m_view->selectionModel() != m_selection) {
            QObject::disconnect(m_selectionChanged);
            m_selection = m_view->selectionModel();
            if (m_selection) {
                m_selectionChanged = connect(m_selection, &QItemSelectionModel::selectionChanged,
                                             this, [this] { refresh(); });
            }
        }
        if (m_view->model() != m_model) {
            for (const QMetaObject::Connection& c : std::as_const(m_modelChanges)) {
                QObject::disconnect(c);
            }
            m_modelChanges.clear();
            m_model = m_view->model();
            if (m_model) {
                const auto later = [this] { refreshLater(); };
                m_modelChanges << connect(m_model, &QAbstractItemModel::rowsInserted, this, later)
                               << connect(m_model, &QAbstractItemModel::modelReset, this, later)
                               << connect(m_model, &QAbstractItemModel::layoutChanged, this, later);
            }
        }
    }

    QPalette paletteFor(QWidget& widget, Look look) const {
        // A stored default palette is still a valid variant, which keeps "had none of its own"
        // apart from "not saved yet"; a row's look is then not saved as the widget's own.
        QVariant own = widget.property(ownPaletteProperty);
        if (!own.isValid()) {
            // What the widget had of its own before it first took a row's look.
            own = widget.testAttribute(Qt::WA_SetPalette) ? QVariant(widget.palette())
                                                          : QVariant(QPalette());
            widget.setProperty(ownPaletteProperty, own);
        }
        QPalette palette = own.value<QPalette>();
        if (look == Look::plain) {
            return palette;
        }
        const QPalette::ColorGroup from =
            look == Look::selected ? QPalette::Active : QPalette::Inactive;
        const QColor fill = m_view->palette().color(from, QPalette::Highlight);
        const QColor ink = m_view->palette().color(from, QPalette::HighlightedText);
        // Both groups get the same colours because the view's focus, not the window's activity,
        // decides the look: in an active window whose focus is in another field, the widget paints
        // from its Active group yet must show the view's Inactive highlight.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
                palette.setColor(group, role, fill);
            }
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
                palette.setColor(group, role, ink);
            }
        }
        return palette;
    }

    void apply(QWidget& widget, Look look) {
        // An unset property would read as 0, which is Look::plain, hence the isValid() tests: a
        // new widget in an unselected row is marked plain and its palette left untouched.
        const QVariant was = widget.property("veltoRowLook");
        // The view's palette changes with the appearance: a look is set again then.
        if (was.isValid() && Look(was.toInt()) == look && !m_paletteChanged) {
            return;
        }
        widget.setProperty("veltoRowLook", int(look));
        if (!was.isValid() && look == Look::plain) {
            return; // as it came
        }
        const QPalette palette = paletteFor(widget, look);
        // An empty resolve mask means the widget had set no role itself; the default palette lets
        // it inherit from its parent again.
        if (look == Look::plain && palette.resolveMask() == 0) {
            widget.setPalette(QPalette());
        } else {
            widget.setPalette(palette);
        }
    }

    void refresh() {
        if (!m_view) {
            return;
        }
        watch();
        const QAbstractItemModel* model = m_view->model();
        if (!model) {
            return;
        }
        const QPalette palette = m_view->palette();
        // Set before the walk, since apply() reads it for each widget, and cleared after it so
        // that a later selection change touches only widgets whose look differs.
        m_paletteChanged = palette != m_palette;
        m_palette = palette;
        const bool focused = m_view->hasFocus();
        // Cells visited in one refresh, shared by all levels of the tree. It is tested between
        // rows, so a row begun is finished: with three columns a flat model stops after 6667 rows.
        int budget = 20000;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            const int rows = model->rowCount(parent);
            const int columns = model->columnCount(parent);
            for (int row = 0; row < rows && budget > 0; ++row) {
                for (int column = 0; column < columns; ++column, --budget) {
                    const QModelIndex index = model->index(row, column, parent);
                    if (QWidget* widget = m_view->indexWidget(index)) {
                        const bool selected = m_selection && m_selection->isSelected(index);
                        apply(*widget, !selected ? Look::plain
                                       : focused ? Look::selected
                                                 : Look::selectedWithoutFocus);
                    }
                }
                // Child rows hang under column 0 by Qt's model convention.
                const QModelIndex first = model->index(row, 0, parent);
                if (model->hasChildren(first)) {
                    walk(first);
                }
            }
        };
        walk(m_view->rootIndex());
        m_paletteChanged = false;
    }

    QPointer<QAbstractItemView> m_view;
    QPointer<QItemSelectionModel> m_selection;
    QPointer<QAbstractItemModel> m_model;
    QMetaObject::Connection m_selectionChanged;
    QList<QMetaObject::Connection> m_modelChanges;
    QPalette m_palette;
    bool m_paletteChanged = false;
    bool m_queued = false;
};

} // namespace

void follow(QAbstractItemView& view) {
    // Matches the name set in the constructor; direct children only, so the follower of a view
    // nested in this one is not taken for its own.
    if (!view.findChild<Follower*>(QStringLiteral("veltoRowColours"), Qt::FindDirectChildrenOnly)) {
        new Follower(view);
    }
}

} // namespace velto::RowColours
