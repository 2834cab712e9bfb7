#include "VeltoUI/controls/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QSignalBlocker>

namespace velto::ComboBoxAccessible {

namespace {

class ComboInterface : public QAccessibleWidget {
public:
    explicit ComboInterface(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
        // A reader takes the choice from the list's selection, which the combo box moves
        // only as its popup opens: a choice made by the arrow keys after the popup had been
        // open once was read as the old one.
        follow(combo);
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] { follow(combo); });
    }

    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            // The accessible name, else the label that names it (QAccessibleWidget's rule for
            // every field); the value only where nothing names it.
            const QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? value() : name;
        }
        case QAccessible::Value:
            return value();
        case QAccessible::Accelerator:
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The drop-down list, then the text field of an editable one.
    int childCount() const override { return combo()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) {
            return QAccessible::queryAccessibleInterface(combo()->view());
        }
        if (index == 1 && combo()->isEditable()) {
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        }
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) {
            return -1;
        }
        if (child->object() == combo()->view()) {
            return 0;
        }
        if (combo()->isEditable() && child->object() == combo()->lineEdit()) {
            return 1;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QLineEdit* edit = combo()->lineEdit();
        if (edit && QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y)) {
            return child(1);
        }
        return nullptr;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    QString localizedActionDescription(const QString& name) const override {
        if (name == showMenuAction() || name == pressAction()) {
            return QComboBox::tr("Open the combo box selection popup");
        }
        return QString();
    }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) {
            return;
        }
        if (combo()->view()->isVisible()) {
            combo()->hidePopup();
        } else {
            combo()->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    static void follow(QComboBox* combo) {
        QAbstractItemView* list = combo->view();
        if (!list || list->isVisible() || !list->selectionModel()) {
            return; // an open list's highlight is the user's, not yet the choice
        }
        const QModelIndex current = combo->model()->index(
            combo->currentIndex(), combo->modelColumn(), combo->rootModelIndex());
        if (list->selectionModel()->isSelected(current) && list->currentIndex() == current) {
            return;
        }
        // Signals held: the combo box would take a moved highlight as one the user made.
        const QSignalBlocker quiet(list->selectionModel());
        list->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
        list->viewport()->update();
    }

    QString value() const {
        return combo()->lineEdit() ? combo()->lineEdit()->text() : combo()->currentText();
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* combo = qobject_cast<QComboBox*>(object);
    if (combo && className == QLatin1String("QComboBox")) {
        return new ComboInterface(combo);
    }
    return nullptr;
}

} // namespace

void install() {
    // Qt keeps one of each factory: a second call adds nothing.
    QAccessible::installFactory(&factory);
}

} // namespace velto::ComboBoxAccessible
