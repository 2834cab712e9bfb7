/*
 * Shows one schema compare tab and keeps it in step with the model it shares. Clicks and menu
 * choices call the model, and the model's signals come back to the refresh and rebuild methods,
 * which read the state from it again. The header and the saved note are updated in place, while
 * the body and the action bar are thrown away and built anew. A change of phase leads to
 * rebuildBody(), which ends by calling rebuildActionBar(). Small helpers at the top rearrange the
 * header, the result and the action bar when their width changes.
 */
#include "Velto/compare/SchemaCompareView.h"

#include "Velto/app/AppModel.h"
#include "Velto/compare/CompareStyle.h"
#include "Velto/compare/DifferenceDetail.h"
#include "Velto/compare/DifferenceList.h"
#include "Velto/compare/MigrationScriptSheet.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoCore/schemadiff/SchemaDiff.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/FlowLayout.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/QuestionBox.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/FileManager.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// Equal stretches on both sides keep the button at its natural width in the middle. The returned
// box has no parent yet, so the caller has to pass it on to an owner.
QWidget* buttonBox(QPushButton* button) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(button);
    row->addStretch(1);
    button->setParent(box);
    return box;
}

// The list of differences beside the selected one's detail, or above it where the tab is too
// narrow for both side by side (a narrow window with the sidebar and the inspector open): the
// list's 300 px left the detail no room at all.
class ResultSplit final : public QObject {
public:
    // Being a child of the body, this object goes when the body goes, and its maker need not keep
    // a pointer. It watches the body from outside through an event filter, so the body can stay a
    // plain QWidget.
    ResultSplit(QWidget* body, QBoxLayout* split, QWidget* list, QWidget* across, QWidget* down)
        : QObject(body), m_body(body), m_split(split), m_list(list), m_across(across),
          m_down(down) {
        body->installEventFilter(this);
        arrange();
    }

    /// The least width for the two side by side: the list's and a detail's.
    static constexpr int sideBySide = 300 + 320;

protected:
    // Returns false so that the body still gets its own resize event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_body && event->type() == QEvent::Resize) {
            arrange();
        }
        return false;
    }

private:
    // At 619 px the parts are stacked, at 620 px they sit side by side. Stacked, the list loses
    // its width limits and shares the height 2 to 3 with the detail, whose stretch is set where
    // the layout is built: of 500 px about 200 go to the list. Side by side its stretch is 0, so
    // spare width goes to the detail and the list stays between 300 and 420 px.
    void arrange() {
        const bool stacked = m_body->width() < sideBySide;
        m_split->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        m_list->setMinimumWidth(stacked ? 0 : 300);
        m_list->setMaximumWidth(stacked ? QWIDGETSIZE_MAX : 420);
        m_split->setStretchFactor(m_list, stacked ? 2 : 0);
        // Both dividers exist from the start, and the one that suits the direction is shown.
        m_across->setVisible(!stacked);
        m_down->setVisible(stacked);
    }

    QWidget* m_body;
    QBoxLayout* m_split;
    QWidget* m_list;
    QWidget* m_across;
    QWidget* m_down;
};

// The action bar's summary and buttons on one row where it holds them, else the buttons on
// the lines below the summary.
class ActionBarFit final : public QObject {
public:
    // Arranges once at construction, since the first resize may come later; the summary and the
    // buttons must be in place by then, because their sizes are measured.
    ActionBarFit(QWidget* bar, QBoxLayout* row, QLayout* summary, FlowLayout* buttons)
        : QObject(bar), m_bar(bar), m_row(row), m_summary(summary), m_buttons(buttons) {
        bar->installEventFilter(this);
        arrange();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_bar && event->type() == QEvent::Resize) {
            arrange();
        }
        return false;
    }

private:
    // Compares the bar's width with what one row needs. With margins of 12, a summary of 200, a
    // gap of 10 and buttons of 330 that is 564 px: a bar of 563 puts the buttons below, one of 564
    // keeps the row.
    void arrange() {
        const QMargins margins = m_row->contentsMargins();
        const int oneRow = margins.left() + m_summary->sizeHint().width() + m_row->spacing() +
                           m_buttons->sizeThatFits(std::nullopt).width() + margins.right();
        const auto direction =
            m_bar->width() < oneRow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (m_row->direction() != direction) {
            m_row->setDirection(direction);
        }
    }

    QWidget* m_bar;
    QBoxLayout* m_row;
    QLayout* m_summary;
    FlowLayout* m_buttons;
};

// The header keeps every control at its own size and whole. Where the tab is narrower than
// the one row needs (a narrow window with the sidebar and the inspector open), the target menu
// and Compare move to a second row, Compare still at the trailing edge.
class CompareHeader : public QWidget {
public:
    // The three rows are made once and stay; place() merely moves the target menu and Compare
    // between them, and a row that isn't needed holds no widget.
    explicit CompareHeader(QWidget* parent) : QWidget(parent) {
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(12, 12, 12, 12);
        rows->setSpacing(8);
        m_first = new QHBoxLayout;
        m_first->setSpacing(10);
        m_second = new QHBoxLayout;
        m_second->setSpacing(10);
        m_third = new QHBoxLayout;
        m_third->setSpacing(10);
        rows->addLayout(m_first);
        rows->addLayout(m_second);
        rows->addLayout(m_third);
        // The height is fixed to what the rows ask for, so the body below gets the rest of the
        // tab.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // Has to be called before the header is first resized, because resizeEvent() reads the target
    // and Compare without a null check. The leading controls go into the first row in list order
    // and remain there.
    void setControls(QList<QWidget*> leading, QWidget* target, QWidget* compare) {
        m_leading = std::move(leading);
        m_target = target;
        m_compare = compare;
        for (QWidget* w : std::as_const(m_leading)) {
            m_first->addWidget(w);
        }
        place(Rows::one);
    }

    bool isTwoRows() const { return m_rows != Rows::one; }

protected:
    // The 8 and 10 are the gap before Compare and the row's spacing. With a target menu of 200 and
    // a Compare of 90 the pair needs 332 px, so a tab of 312 gets three rows.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Narrower still than the target menu and Compare need side by side (a tab of 312 px
        // at 800 px with the inspector), Compare takes a third row of its own.
        const int pair =
            12 + 12 + m_target->sizeHint().width() + 8 + 10 + m_compare->sizeHint().width();
        // Tested from the widest arrangement down, so the fewest rows that fit win.
        place(width() >= oneRowWidth() ? Rows::one : width() >= pair ? Rows::two : Rows::three);
    }

private:
    // The one row's width with every control at its own size (the database name at its
    // least) and the flexible space at its least.
    int oneRowWidth() const {
        // Starts with both margins and the 8 px before Compare; a leading control adds its least
        // width and a gap of 10. Four of them with 226 px together make 32 + 226 + 40 = 298, and a
        // target of 200 and a Compare of 90 bring that to 598.
        int width = 12 + 12 + 8;
        for (QWidget* w : std::as_const(m_leading)) {
            width += w->minimumSizeHint().width() + 10;
        }
        return width + m_target->sizeHint().width() + 10 + m_compare->sizeHint().width();
    }

    enum class Rows { one, two, three };

    void place(Rows rows) {
        // m_rows already says one row before anything is laid out. Without m_placed the first call
        // would return here and the target menu and Compare would be in no row.
        if (rows == m_rows && m_placed) {
            return;
        }
        m_placed = true;
        m_rows = rows;
        for (QLayout* row : {static_cast<QLayout*>(m_first), static_cast<QLayout*>(m_second),
                             static_cast<QLayout*>(m_third)}) {
            // Goes backwards because takeAt() shifts the items behind it. Stretches and gaps are
            // dropped along with the two movable widgets' items; deleting a layout item leaves its
            // widget alive. The leading controls match neither test and keep their places.
            for (int i = row->count() - 1; i >= 0; --i) {
                QLayoutItem* item = row->itemAt(i);
                if (!item->widget() || item->widget() == m_target || item->widget() == m_compare) {
                    delete row->takeAt(i);
                }
            }
        }
        // With two or three rows the target menu begins the second one.
        QHBoxLayout* trailing = rows == Rows::one ? m_first : m_second;
        trailing->addWidget(m_target);
        trailing->addStretch(1);
        QHBoxLayout* last = rows == Rows::three ? m_third : trailing;
        // Alone in the third row, Compare needs a stretch before it to reach the trailing edge. In
        // a shared row the stretch after the target does that, and the 8 px keep a gap when the
        // stretch has shrunk to nothing.
        if (rows == Rows::three) {
            last->addStretch(1);
        } else {
            last->addSpacing(8);
        }
        last->addWidget(m_compare);
        // With the target gone from the first row, its stretch is gone too; this one keeps the
        // leading controls from spreading out.
        if (rows != Rows::one) {
            m_first->addStretch(1);
        }
        // Another number of rows means another height, which the surrounding column has to ask for
        // again.
        updateGeometry();
    }

    QHBoxLayout* m_first = nullptr;
    QHBoxLayout* m_second = nullptr;
    QHBoxLayout* m_third = nullptr;
    QList<QWidget*> m_leading;
    QWidget* m_target = nullptr;
    QWidget* m_compare = nullptr;
    Rows m_rows = Rows::one;
    bool m_placed = false;
};

/// Runs a view-started task to its end; its failures are the model's to keep.
void startDetached(QCoro::Task<void> task) {
    // The task is a parameter and not a capture: parameters are moved into the coroutine's frame,
    // whereas captures would vanish with this temporary lambda at the first suspension.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception&) {
        }
    }(std::move(task));
}

} // namespace

// The plural of "change" follows the total, not the included count: 1, 5 and 1 give "1 of 5
// changes · 1 statement", and 1, 1 and 0 give "1 of 1 change · 0 statements".
QString SchemaCompareView::summaryLine(qsizetype included, qsizetype total, qsizetype statements) {
    return QString::number(included) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral(" change") + (total == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" · ") + QString::number(statements) + QStringLiteral(" statement") +
           (statements == 1 ? QString() : QStringLiteral("s"));
}

SchemaCompareView::SchemaCompareView(std::shared_ptr<SchemaCompareModel> model,
                                     WorkspaceModel* workspace, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_workspace(workspace) {
    // The column's order matters later: header, divider, saved note, body, action bar.
    // rebuildBody() inserts at a fixed index and relies on three items standing before it.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* header = new CompareHeader(this);
    m_schema = new QComboBox(header);
    m_schema->setAccessibleName(QStringLiteral("Schema"));
    m_schema->setToolTip(QStringLiteral("What to compare"));
    m_schema->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_schema->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* in = new QLabel(QStringLiteral("in"), header);
    Palette::tint(*in, Palette::secondary(*this));
    // The name gives way first, cut with "…" (whole in its own tooltip when cut); the help is
    // the pair's.
    auto* thisDatabase = new QWidget(header);
    thisDatabase->setToolTip(QStringLiteral("This window’s database"));
    auto* thisRow = new QHBoxLayout(thisDatabase);
    thisRow->setContentsMargins(0, 0, 0, 0);
    thisRow->setSpacing(4);
    auto* cylinder = new QLabel(thisDatabase);
    showSymbol(
        *cylinder, QStringLiteral("cylinder"),
        [](const QPalette& palette) { return palette.color(QPalette::WindowText); }, 14);
    thisRow->addWidget(cylinder);
    m_thisName = new ElidedLabel(Qt::ElideRight, thisDatabase);
    m_thisName->setObjectName(QStringLiteral("thisName"));
    thisRow->addWidget(m_thisName, 1);
    // Unlike the fixed schema picker this pair may shrink, and inside it the name has the stretch,
    // so a lack of width is taken from the name and not from the symbol.
    thisDatabase->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_direction = new QToolButton(header);
    m_direction->setAccessibleName(QStringLiteral("Reverse Direction"));
    m_direction->setIconSize(QSize(16, 16));
    m_target = new QToolButton(header);
    m_target->setPopupMode(QToolButton::InstantPopup);
    m_target->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_target->setIcon(SymbolIcon::icon(QStringLiteral("cylinder.split.1x2")));
    // Left empty here; it is filled each time it is about to show.
    m_target->setMenu(new QMenu(m_target));
    m_compare = new QPushButton(header);
    // The list's order is the order on screen. The direction button comes last of the leading
    // ones, so its arrow stands between this database and the target.
    header->setControls({m_schema, in, thisDatabase, m_direction}, m_target, m_compare);
    m_column->addWidget(header);
    m_column->addWidget(divider(this));
    // Where the last Save wrote its file: a quiet line over the body, with the way to it.
    m_savedNote = new QWidget(this);
    m_savedNote->setObjectName(QStringLiteral("savedNote"));
    auto* noteRow = new QHBoxLayout(m_savedNote);
    noteRow->setContentsMargins(12, 6, 12, 6);
    noteRow->setSpacing(8);
    auto* tick = new QLabel(m_savedNote);
    showSymbol(*tick, QStringLiteral("checkmark.circle"), readableTint(Palette::green()), 14);
    noteRow->addWidget(tick);
    m_savedText = new ElidedLabel(Qt::ElideMiddle, m_savedNote);
    m_savedText->setObjectName(QStringLiteral("savedText"));
    noteRow->addWidget(m_savedText, 1);
    auto* showSaved = new QPushButton(QStringLiteral("Show in Files"), m_savedNote);
    showSaved->setObjectName(QStringLiteral("showSaved"));
    showSaved->setAutoDefault(false);
    noteRow->addWidget(showSaved);
    connect(showSaved, &QPushButton::clicked, this, [this] {
        // Looked up at the click, because the model drops the saved file once a compare starts.
        if (const auto& saved = m_model->saved()) {
            // Selected in the file manager where one offers it, else its folder opens.
            const QString folder = QFileInfo(saved->path).absolutePath();
            // The folder is captured by value, so opening it doesn't depend on the model still
            // holding the saved file.
            FileManager::showItem(
                saved->path, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        }
    });
    m_savedNote->hide();
    m_column->addWidget(m_savedNote);

    // activated comes from the user's choice and not from setCurrentIndex(), so
    // refreshSchemaPicker() can select an entry without writing back to the model.
    connect(m_schema, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_schema->itemData(index);
        // "All schemas" carries a null value, which becomes no schema at all; the other entries
        // carry their name.
        m_model->setSchema(value.isNull() ? std::nullopt
                                          : std::optional<QString>(value.toString()));
    });
    // A result on screen was computed for the old direction, so it is compared anew. With no
    // result there, just the direction changes.
    connect(m_direction, &QToolButton::clicked, this, [this] {
        m_model->setReversed(!m_model->reversed());
        if (m_model->phase().kind == SchemaCompareModel::Phase::Kind::compared) {
            m_model->compare();
        }
    });
    // The list is read again each time the menu opens: a database made since shows up.
    connect(m_target->menu(), &QMenu::aboutToShow, this, [this] {
        // A read that fails at once has already landed when the menu is built.
        startDetached(m_model->loadServerDatabases());
        // Shows what is known at this moment. If the list arrives while the menu is open,
        // serverDatabasesChanged builds it again.
        rebuildMenu();
    });
    connect(m_compare, &QPushButton::clicked, this, [this] {
        // One button serves as Compare and Stop; the phase at the time of the click decides, as
        // refreshHeader() does for its label.
        if (m_model->phase().kind == SchemaCompareModel::Phase::Kind::reading) {
            m_model->stop();
        } else {
            m_model->compare();
        }
    });

    SchemaCompareModel* m = m_model.get();
    connect(m, &SchemaCompareModel::schemaChanged, this, &SchemaCompareView::refreshSchemaPicker);
    connect(m_model->session().get(), &DatabaseSession::catalogChanged, this,
            &SchemaCompareView::refreshSchemaPicker);
    // One loop can take these signals because they share the same signature, without arguments.
    for (auto signal : {&SchemaCompareModel::targetChanged, &SchemaCompareModel::reversedChanged,
                        &SchemaCompareModel::phaseChanged}) {
        connect(m, signal, this, &SchemaCompareView::refreshHeader);
    }
    connect(m, &SchemaCompareModel::phaseChanged, this, &SchemaCompareView::rebuildBody);
    connect(m, &SchemaCompareModel::differencesChanged, this, [this] {
        // While a run is reading, finish() sets the differences before the phase, and the phase
        // signal then builds the body once. This handles a list that changes while a result is
        // already shown.
        if (m_model->phase().kind == SchemaCompareModel::Phase::Kind::compared) {
            rebuildBody();
        }
    });
    // The phase is not listed here because rebuildBody() handles it and rebuilds the action bar at
    // its end.
    for (auto signal :
         {&SchemaCompareModel::includedChanged, &SchemaCompareModel::reversedChanged,
          &SchemaCompareModel::otherNameChanged, &SchemaCompareModel::targetChanged}) {
        connect(m, signal, this, &SchemaCompareView::rebuildActionBar);
    }
    connect(m, &SchemaCompareModel::showScriptChanged, this, &SchemaCompareView::refreshSheet);
    connect(m, &SchemaCompareModel::errorChanged, this, &SchemaCompareView::refreshError);
    connect(m, &SchemaCompareModel::savedChanged, this, &SchemaCompareView::refreshSaved);
    connect(m, &SchemaCompareModel::serverDatabasesChanged, this, [this] {
        // A closed menu needs nothing: it is rebuilt when it opens.
        if (m_target->menu()->isVisible()) {
            rebuildMenu();
        }
    });
    // A tab restored with its window appears before the session is connected.
    connect(m_model->session().get(), &DatabaseSession::stateChanged, this, [this] {
        // A hidden tab can wait, since showEvent() reads the list when it comes into view.
        if (isVisible() &&
            m_model->session()->state().kind == DatabaseSession::State::Kind::connected) {
            startDetached(m_model->loadServerDatabases());
        }
    });

    // Signals report changes only, so the state the model already has is drawn once here. This
    // also makes the first body.
    refreshSchemaPicker();
    refreshHeader();
    rebuildBody();
}

// Reads the server's databases again whenever the tab comes into view, not just the first time.
void SchemaCompareView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startDetached(m_model->loadServerDatabases());
}

QString SchemaCompareView::targetTitle() const {
    const auto& target = m_model->target();
    return target ? m_model->targetName(*target) : QStringLiteral("Choose What to Compare With");
}

// With a schema chosen: "shop and shop_dev have the same “public” schema." With none the sentence
// ends in "the same schemas."
QString SchemaCompareView::matchMessage() const {
    QString text = m_model->thisName() + QStringLiteral(" and ") + m_model->otherName() +
                   QStringLiteral(" have the same ");
    if (const auto& schema = m_model->schema()) {
        text += QStringLiteral("“") + *schema + QStringLiteral("” schema");
    } else {
        text += QStringLiteral("schemas");
    }
    return text + u'.';
}

// Built from scratch on each change of the schema or the catalog. Index 0 is "All schemas" and 1
// the separator, so names begin at 2.
void SchemaCompareView::refreshSchemaPicker() {
    m_schema->clear();
    m_schema->addItem(QStringLiteral("All schemas"), QVariant());
    m_schema->insertSeparator(1);
    for (const QString& name : m_model->schemaChoices()) {
        m_schema->addItem(name, name);
    }
    const auto& schema = m_model->schema();
    int index = 0;
    if (schema) {
        index = m_schema->findData(*schema);
        // The chosen schema may be absent from the catalog, for instance before it has loaded. It
        // is added at the end, so the picker shows what the model will compare: with three names
        // known it gets index 5.
        if (index < 0) {
            m_schema->addItem(*schema, *schema);
            index = m_schema->count() - 1;
        }
    }
    m_schema->setCurrentIndex(index);
}

void SchemaCompareView::refreshHeader() {
    // The text goes in first because the least width is measured from it. A short name asks for no
    // more than its own width, a long one for the width of "MMMMM…" at most.
    m_thisName->setText(m_model->thisName());
    // It gives way, but keeps a few letters and its "…" in view.
    m_thisName->setMinimumWidth(
        std::min(m_thisName->sizeHint().width(),
                 m_thisName->fontMetrics().horizontalAdvance(QStringLiteral("MMMMM…"))));
    // The arrow points at the side the migration changes: right to the target, or left to this
    // database when reversed.
    const bool reversed = m_model->reversed();
    m_direction->setIcon(
        SymbolIcon::icon(reversed ? QStringLiteral("arrow.left") : QStringLiteral("arrow.right")));
    m_direction->setToolTip(
        reversed ? QStringLiteral("The migration makes this database match the other one (click "
                                  "to reverse)")
                 : QStringLiteral("The migration makes the other database match this one (click "
                                  "to reverse)"));
    m_target->setText(targetTitle());
    const bool reading = m_model->phase().kind == SchemaCompareModel::Phase::Kind::reading;
    // While reading, the shortcut and the default role are taken away, so Ctrl+Return or Return
    // pressed once more doesn't stop the run that was just started.
    if (reading) {
        m_compare->setText(QStringLiteral("Stop"));
        m_compare->setEnabled(true);
        m_compare->setShortcut(QKeySequence());
        m_compare->setDefault(false);
    } else {
        // The text has to be set before the shortcut: QAbstractButton::setText() clears a shortcut
        // that its text doesn't define.
        m_compare->setText(m_model->phase().kind == SchemaCompareModel::Phase::Kind::compared
                               ? QStringLiteral("Compare Again")
                               : QStringLiteral("Compare"));
        // Without a target compare() would do nothing, so the button says so.
        m_compare->setEnabled(m_model->target().has_value());
        m_compare->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
        m_compare->setDefault(true);
    }
}

void SchemaCompareView::rebuildMenu() {
    QMenu* menu = m_target->menu();
    menu->clear();
    // The actions hold the model weakly, so entries left in the menu don't prolong its life; it is
    // locked for the length of one call.
    std::weak_ptr<SchemaCompareModel> weak = m_model;
    const QStringList databases = m_model->serverDatabases();
    // A failed read keeps the earlier names in the model. The reason and those names can therefore
    // appear together, under the one heading added here.
    if (const auto& failure = m_model->serverDatabasesError()) {
        menu->addSection(QStringLiteral("On this server"));
        QAction* reason =
            menu->addAction(QStringLiteral("Couldn’t list this server’s databases: ") + *failure);
        // Disabled because it is text to read, not something to choose.
        reason->setEnabled(false);
        menu->addAction(QStringLiteral("Try Again"), this, [weak] {
            if (auto m = weak.lock()) {
                startDetached(m->loadServerDatabases());
            }
        });
    }
    if (!databases.isEmpty()) {
        // The failure branch has already added this heading.
        if (!m_model->serverDatabasesError()) {
            menu->addSection(QStringLiteral("On this server"));
        }
        for (const QString& name : databases) {
            menu->addAction(name, this, [weak, name] {
                if (auto m = weak.lock()) {
                    // The target is set before compare(), which starts from the model's current
                    // target.
                    m->setTarget(SchemaCompareModel::Target::ofDatabase(name));
                    m->compare();
                }
            });
        }
    }
    if (AppModel* app = m_model->app()) {
        // The profile this window stems from is left out of the saved connections. Of four saved
        // ones that include it, three are offered, and with none left the heading is omitted too.
        const QUuid base = app->databaseProfileSource(m_model->session()->profile().id);
        QList<ConnectionProfile> remaining;
        for (const auto& profile : app->store().profiles()) {
            if (profile.id != base) {
                remaining.append(profile);
            }
        }
        if (!remaining.isEmpty()) {
            menu->addSection(QStringLiteral("Saved connections"));
            for (const auto& profile : remaining) {
                const QUuid id = profile.id;
                menu->addAction(profile.displayName(), this, [weak, id] {
                    if (auto m = weak.lock()) {
                        m->setTarget(SchemaCompareModel::Target::ofConnection(id));
                        m->compare();
                    }
                });
            }
        }
    }
    // Offered whatever the lists above hold, so a comparison is possible even when the server's
    // databases can't be read.
    menu->addSeparator();
    menu->addAction(QStringLiteral("Snapshot File…"), this, [weak] {
        if (auto m = weak.lock()) {
            m->openSnapshot();
        }
    });
}

// Makes the new body for the phase first and swaps it in afterwards, in one place for the four
// phases.
void SchemaCompareView::rebuildBody() {
    using Kind = SchemaCompareModel::Phase::Kind;
    const auto& phase = m_model->phase();
    QWidget* body = nullptr;
    switch (phase.kind) {
    case Kind::reading: {
        body = new QWidget(this);
        auto* col = new QVBoxLayout(body);
        col->setSpacing(10);
        col->addStretch(1);
        auto* progress = new QProgressBar(body);
        // An empty range makes the bar show activity without a percentage, as the run reports
        // words and no amounts.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(160);
        col->addWidget(progress, 0, Qt::AlignHCenter);
        auto* text = new QLabel(phase.text, body);
        text->setObjectName(QStringLiteral("progressText"));
        Palette::tint(*text, Palette::secondary(*this));
        col->addWidget(text, 0, Qt::AlignHCenter);
        col->addStretch(1);
        break;
    }
    case Kind::failed: {
        auto* again = new QPushButton(QStringLiteral("Try Again"));
        connect(again, &QPushButton::clicked, this, [this] { m_model->compare(); });
        body = new EmptyStateView(QStringLiteral("Couldn’t compare"),
                                  QStringLiteral("exclamationmark.triangle"), phase.text,
                                  Palette::red(), true, buttonBox(again), this);
        break;
    }
    case Kind::idle: {
        auto* save = new QPushButton(QStringLiteral("Save a Snapshot of This Database…"));
        connect(save, &QPushButton::clicked, this,
                [this] { startDetached(m_model->saveSnapshot()); });
        body = new EmptyStateView(
            QStringLiteral("Compare schemas"), QStringLiteral("arrow.left.arrow.right"),
            QStringLiteral("Pick another database (on this server or a saved connection) or a "
                           "snapshot file. Velto lists what differs and writes the migration "
                           "that makes one match the other."),
            Palette::accent(palette()), true, buttonBox(save), this);
        break;
    }
    case Kind::compared:
        // No differences after a finished comparison means that the sides match, so a message
        // replaces the list, and rebuildActionBar() shows no bar.
        if (m_model->differences().isEmpty()) {
            body =
                new EmptyStateView(QStringLiteral("They match"), QStringLiteral("checkmark.circle"),
                                   matchMessage(), Palette::green(), true, nullptr, this);
        } else {
            body = new QWidget(this);
            auto* split = new QHBoxLayout(body);
            split->setContentsMargins(0, 0, 0, 0);
            split->setSpacing(0);
            auto* list = new DifferenceList(m_model, body);
            list->setMinimumWidth(300);
            list->setMaximumWidth(420);
            list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            list->resize(360, list->height());
            split->addWidget(list, 0);
            QFrame* across = divider(body, Qt::Vertical);
            QFrame* down = divider(body, Qt::Horizontal);
            split->addWidget(across);
            split->addWidget(down);
            auto* detailHolder = new QWidget(body);
            auto* detailLayout = new QVBoxLayout(detailHolder);
            detailLayout->setContentsMargins(0, 0, 0, 0);
            split->addWidget(detailHolder, 3);
            // Made after the parts are in the layout: its constructor arranges at once, and
            // setStretchFactor() has no effect on a widget the layout doesn't hold.
            new ResultSplit(body, split, list, across, down);
            // Replaces the detail alone, so choosing another difference leaves the list and its
            // scroll position as they are.
            auto showDetail = [this, detailLayout, detailHolder] {
                while (QLayoutItem* item = detailLayout->takeAt(0)) {
                    delete item->widget();
                    delete item;
                }
                // The selection is an id, so it is looked up in the present differences. No
                // selection, or an id that is no longer among them, leaves this null and shows
                // "Nothing selected".
                const SchemaDifference* selected = nullptr;
                if (const auto& id = m_model->selection()) {
                    for (const auto& d : m_model->differences()) {
                        if (d.id == *id) {
                            selected = &d;
                            break;
                        }
                    }
                }
                QWidget* pane =
                    selected ? static_cast<QWidget*>(
                                   new DifferenceDetail(*selected, m_model, detailHolder))
                             : new EmptyStateView(QStringLiteral("Nothing selected"),
                                                  QStringLiteral("square.dashed"), std::nullopt,
                                                  Palette::secondary(palette()), true, nullptr,
                                                  detailHolder);
                pane->setObjectName(QStringLiteral("detail"));
                detailLayout->addWidget(pane);
            };
            // finish() set the selection before this body existed, so the first detail has to be
            // drawn by hand.
            showDetail();
            // detailHolder is the receiver, so the connection ends with this body and a replaced
            // one is not called again.
            connect(m_model.get(), &SchemaCompareModel::selectionChanged, detailHolder, showDetail);
        }
        break;
    }
    // The old body may hold the very button whose click led here: Try Again starts a compare,
    // which changes the phase. It is therefore deleted later, not at once, and hidden because it
    // would otherwise stay visible outside the layout until then.
    if (m_body) {
        m_column->removeWidget(m_body);
        m_body->deleteLater();
        m_body->hide();
    }
    m_body = body;
    // An action bar still standing from before moves from index 3 to 4 and so stays below the
    // body.
    m_column->insertWidget(3, m_body, 1); // after the header, its divider and the saved note
    rebuildActionBar();
}

// Discards the bar and builds it from the model's present state, so its labels and enabled buttons
// need no updating of their own. A ticked or unticked difference comes through here as well.
void SchemaCompareView::rebuildActionBar() {
    if (m_actionBar) {
        m_column->removeWidget(m_actionBar);
        m_actionBar->hide();
        m_actionBar->deleteLater();
        // Cleared because the return below may leave the tab without a bar, and the old one is
        // about to be deleted.
        m_actionBar = nullptr;
    }
    // There is nothing to migrate before a result, or when the sides match.
    if (m_model->phase().kind != SchemaCompareModel::Phase::Kind::compared ||
        m_model->differences().isEmpty()) {
        return;
    }
    m_actionBar = new QWidget(this);
    auto* outer = new QVBoxLayout(m_actionBar);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(divider(m_actionBar));
    // The summary, then the buttons, which take a line of their own below it where the tab is
    // narrower than the one row needs, and break into more lines where that line can't hold
    // them: at 800 px with the inspector they were cut to "…e Snapshot" and "eview SQL".
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* summary = new QVBoxLayout;
    summary->setSpacing(1);
    const auto included = m_model->includedDifferences();
    // Statements are counted from the included differences and needn't equal their number: six
    // ticked of eight that take seven statements read "6 of 8 changes · 7 statements".
    auto* line1 = new QLabel(summaryLine(m_model->included().size(), m_model->differences().size(),
                                         SchemaDiff::migrationStatements(included).size()),
                             m_actionBar);
    line1->setObjectName(QStringLiteral("summary"));
    line1->setFont(Typography::scaled(*this, 1.0, QFont::Medium));
    summary->addWidget(line1);
    const QString changed = m_model->changedName();
    auto* line2 = new QLabel(QStringLiteral("Makes ") + changed + QStringLiteral(" match ") +
                                 m_model->matchedName(),
                             m_actionBar);
    line2->setObjectName(QStringLiteral("direction"));
    line2->setFont(Typography::caption(*this));
    line2->setWordWrap(true);
    Palette::tint(*line2, Palette::secondary(*this));
    summary->addWidget(line2);
    row->addLayout(summary, 1);
    auto* buttons = new QWidget(m_actionBar);
    auto* flow = new FlowLayout(10, buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(buttons, 0, Qt::AlignVCenter);
    auto* saveSnapshot = new QPushButton(QStringLiteral("Save Snapshot…"), m_actionBar);
    saveSnapshot->setToolTip(QStringLiteral("Save ") + m_model->thisName() +
                             QStringLiteral("’s schema to compare against later"));
    connect(saveSnapshot, &QPushButton::clicked, this,
            [this] { startDetached(m_model->saveSnapshot()); });
    flow->addWidget(saveSnapshot);
    auto* review = new QPushButton(QStringLiteral("Review SQL"), m_actionBar);
    review->setObjectName(QStringLiteral("reviewSQL"));
    // With nothing ticked there is no migration to show, so this and the last button are disabled,
    // while saving a snapshot stays possible.
    review->setEnabled(!included.isEmpty());
    connect(review, &QPushButton::clicked, this, [this] { m_model->setShowScript(true); });
    flow->addWidget(review);
    auto* open = new QPushButton(m_actionBar);
    open->setObjectName(QStringLiteral("openOrCopy"));
    open->setEnabled(!included.isEmpty());
    // A snapshot file has no profile to open a query tab on. With a file as the target the forward
    // direction changes the file's side and offers Copy SQL; reversed, this database is changed
    // and Open in its name appears.
    if (m_model->changedProfileID()) {
        open->setText(QStringLiteral("Open in ") + changed);
        open->setToolTip(QStringLiteral("Open the migration in a query tab connected to ") +
                         changed + QStringLiteral(", to review and run"));
        connect(open, &QPushButton::clicked, this, [this] { m_model->openMigration(); });
    } else {
        open->setText(QStringLiteral("Copy SQL"));
        open->setToolTip(
            QStringLiteral("A snapshot can’t be changed: copy the SQL to run it where it belongs"));
        // The script is made at the click and not when the bar is built.
        connect(open, &QPushButton::clicked, this,
                [this] { QGuiApplication::clipboard()->setText(m_model->migrationScript()); });
    }
    flow->addWidget(open);
    outer->addLayout(row);
    // Comes after the buttons are in the flow layout, because its constructor measures them at
    // once. The bar owns it.
    new ActionBarFit(m_actionBar, row, summary, flow);
    m_column->addWidget(m_actionBar);
}

// Brings the sheet in line with the model's flag. The tests on m_sheet keep a second sheet from
// opening over the first, and closing it also deletes it.
void SchemaCompareView::refreshSheet() {
    if (m_model->showScript() && !m_sheet) {
        m_sheet = new MigrationScriptSheet(m_model, this);
        m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_sheet->setWindowModality(Qt::WindowModal);
        // open() returns at once, unlike exec(), so the model's signals go on arriving without a
        // nested event loop.
        m_sheet->open();
    } else if (!m_model->showScript() && m_sheet) {
        m_sheet->close();
    }
}

// Once a compare starts the model has no saved file, and the note disappears with it.
void SchemaCompareView::refreshSaved() {
    const auto& saved = m_model->saved();
    m_savedText->setText(saved ? saved->text : QString());
    m_savedNote->setVisible(saved.has_value());
}

void SchemaCompareView::refreshError() {
    const auto& error = m_model->error();
    // Clearing the error below comes back here through errorChanged and must not open another
    // alert. The flag keeps to one alert at a time.
    if (!error || m_errorShown) {
        return;
    }
    m_errorShown = true;
    auto* alert = questionBox(QMessageBox::Warning, QStringLiteral("Couldn’t save the file"),
                              *error, QMessageBox::Ok, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this] {
        // The flag is lowered before the error is cleared. Clearing is needed because the model
        // doesn't signal an equal value: if the next save failed with the same message, no alert
        // would appear.
        m_errorShown = false;
        m_model->setError(std::nullopt);
    });
    alert->open();
}

} // namespace velto
