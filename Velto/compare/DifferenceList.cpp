#include "Velto/compare/DifferenceList.h"

#include "Velto/compare/CompareStyle.h"
#include "Velto/compare/DifferenceRow.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

} // namespace

QString DifferenceList::footnoteText(int n) {
    return QString::number(n) + QStringLiteral(" change") +
           (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" would lose data and ") +
           (n == 1 ? QStringLiteral("is") : QStringLiteral("are")) +
           QStringLiteral(" left out unless you include ") +
           (n == 1 ? QStringLiteral("it") : QStringLiteral("them")) + u'.';
}

DifferenceList::DifferenceList(std::shared_ptr<SchemaCompareModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(32);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->setSpacing(6);
    auto* glass = new QLabel(bar);
    glass->setPixmap(
        SymbolIcon::pixmap(QStringLiteral("magnifyingglass"), CompareStyle::secondary(*this), 14));
    barRow->addWidget(glass);
    m_filter = new QLineEdit(bar);
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setFrame(false);
    m_filter->setText(m_model->filter());
    barRow->addWidget(m_filter, 1);
    m_include = new QToolButton(bar);
    m_include->setAutoRaise(true);
    m_include->setIcon(SymbolIcon::icon(QStringLiteral("checklist")));
    m_include->setAccessibleName(QStringLiteral("Choose What to Include"));
    m_include->setToolTip(QStringLiteral("Choose what the migration includes"));
    m_include->setPopupMode(QToolButton::InstantPopup);
    m_include->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(m_include);
    std::weak_ptr<SchemaCompareModel> weak = m_model;
    menu->addAction(QStringLiteral("Include All"), this, [weak] {
        if (auto m = weak.lock()) {
            QStringList ids;
            for (const auto& d : m->differences()) {
                ids.append(d.id);
            }
            m->setIncluded(ids, true);
        }
    });
    menu->addAction(QStringLiteral("Include All but Data Loss"), this, [weak] {
        if (auto m = weak.lock()) {
            QSet<QString> ids;
            for (const auto& d : m->differences()) {
                if (d.risk != SchemaDifference::Risk::dataLoss) {
                    ids.insert(d.id);
                }
            }
            m->setIncludedSet(std::move(ids));
        }
    });
    menu->addAction(QStringLiteral("Include None"), this, [weak] {
        if (auto m = weak.lock()) {
            m->setIncludedSet({});
        }
    });
    m_include->setMenu(menu);
    barRow->addWidget(m_include);
    column->addWidget(bar);
    column->addWidget(divider(this));

    m_list = new QListWidget(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    column->addWidget(m_list, 1);

    m_footnoteBox = new QWidget(this);
    auto* footColumn = new QVBoxLayout(m_footnoteBox);
    footColumn->setContentsMargins(0, 0, 0, 0);
    footColumn->setSpacing(0);
    footColumn->addWidget(divider(m_footnoteBox));
    auto* footRow = new QHBoxLayout;
    footRow->setContentsMargins(10, 10, 10, 10);
    footRow->setSpacing(6);
    auto* octagon = new QLabel(m_footnoteBox);
    octagon->setPixmap(SymbolIcon::pixmap(QStringLiteral("exclamationmark.octagon"),
                                          CompareStyle::secondary(*this), 12));
    footRow->addWidget(octagon, 0, Qt::AlignTop);
    m_footnote = new QLabel(m_footnoteBox);
    m_footnote->setWordWrap(true);
    m_footnote->setFont(CompareStyle::font(*this, 0.85));
    CompareStyle::tint(*m_footnote, CompareStyle::secondary(*this));
    footRow->addWidget(m_footnote, 1);
    footColumn->addLayout(footRow);
    column->addWidget(m_footnoteBox);

    connect(m_filter, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->setFilter(text); });
    connect(m_model.get(), &SchemaCompareModel::filterChanged, this, [this] {
        if (m_filter->text() != m_model->filter()) {
            m_filter->setText(m_model->filter());
        }
        rebuild();
    });
    connect(m_model.get(), &SchemaCompareModel::differencesChanged, this, [this] {
        rebuild();
        refreshFootnote();
    });
    connect(m_model.get(), &SchemaCompareModel::includedChanged, this,
            &DifferenceList::refreshIncluded);
    connect(m_model.get(), &SchemaCompareModel::selectionChanged, this,
            &DifferenceList::refreshSelection);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (m_selecting || !item) {
            return;
        }
        const QString id = item->data(Qt::UserRole).toString();
        if (!id.isEmpty()) {
            m_model->setSelection(id);
        }
    });
    rebuild();
    refreshFootnote();
}

QLabel* DifferenceList::footnote() const {
    return m_footnoteBox->isHidden() ? nullptr : m_footnote;
}

DifferenceRow* DifferenceList::row(const QString& id) const {
    return m_rows.value(id);
}

QCheckBox* DifferenceList::tableCheckbox(const QString& groupID) const {
    return m_tables.value(groupID).check;
}

void DifferenceList::rebuild() {
    m_selecting = true;
    m_list->clear();
    m_items.clear();
    m_rows.clear();
    m_tables.clear();
    const auto addRow = [this](const SchemaDifference& d, std::optional<QString> title) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, d.id);
        auto* row = new DifferenceRow(d, m_model, std::move(title));
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
        m_items.insert(d.id, item);
        m_rows.insert(d.id, row);
    };
    const auto addHeader = [this](QWidget* widget) {
        auto* item = new QListWidgetItem(m_list);
        item->setFlags(Qt::ItemIsEnabled);
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    };
    for (const auto& group : m_model->groups()) {
        auto* head = new QWidget;
        auto* headRow = new QHBoxLayout(head);
        headRow->setContentsMargins(6, 8, 8, 2);
        headRow->setSpacing(6);
        if (group.id.startsWith(QLatin1String("table:"))) {
            TableHeader header;
            if (group.header) {
                header.ids.append(group.header->id);
            }
            for (const auto& d : group.items) {
                header.ids.append(d.id);
            }
            header.check = new QCheckBox(head);
            header.check->setAccessibleName(group.title);
            const QStringList ids = header.ids;
            connect(header.check, &QCheckBox::clicked, this,
                    [this, ids](bool on) { m_model->setIncluded(ids, on); });
            headRow->addWidget(header.check);
            auto* title = new QLabel(group.title, head);
            title->setFont(CompareStyle::font(*this, 0.95, QFont::DemiBold));
            headRow->addWidget(title);
            headRow->addStretch(1);
            auto* count = new QLabel(QString::number(header.ids.size()), head);
            count->setObjectName(QStringLiteral("count"));
            count->setFont(CompareStyle::font(*this, 0.85));
            CompareStyle::tint(*count, CompareStyle::tertiary(*this));
            headRow->addWidget(count);
            m_tables.insert(group.id, header);
            addHeader(head);
            if (group.header) {
                addRow(*group.header, QStringLiteral("Table"));
            }
        } else {
            auto* title = new QLabel(group.title, head);
            title->setFont(CompareStyle::font(*this, 0.85, QFont::DemiBold));
            CompareStyle::tint(*title, CompareStyle::secondary(*this));
            headRow->addWidget(title);
            headRow->addStretch(1);
            addHeader(head);
        }
        for (const auto& d : group.items) {
            addRow(d, std::nullopt);
        }
    }
    m_selecting = false;
    refreshIncluded();
    refreshSelection();
}

void DifferenceList::refreshIncluded() {
    for (DifferenceRow* row : std::as_const(m_rows)) {
        row->refreshIncluded();
    }
    const auto& included = m_model->included();
    for (const TableHeader& header : std::as_const(m_tables)) {
        int in = 0;
        for (const QString& id : header.ids) {
            in += included.contains(id) ? 1 : 0;
        }
        header.check->setChecked(in == header.ids.size());
    }
}

void DifferenceList::refreshSelection() {
    m_selecting = true;
    const auto& selection = m_model->selection();
    QListWidgetItem* item = selection ? m_items.value(*selection) : nullptr;
    if (item) {
        m_list->setCurrentItem(item);
    } else {
        m_list->clearSelection();
        m_list->setCurrentItem(nullptr);
    }
    m_selecting = false;
}

void DifferenceList::refreshFootnote() {
    const int n = m_model->dataLossCount();
    m_footnoteBox->setVisible(n >= 1);
    m_footnote->setText(footnoteText(n));
}

} // namespace velto
