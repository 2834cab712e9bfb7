#include "Velto/workspace/CommandPalette.h"

#include "Velto/workspace/WorkspaceModel.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace velto {

CommandPalette::CommandPalette(WorkspaceModel& model, bool tablesOnly, RunCommand run,
                               OpenRelation open, std::function<void()> close,
                               std::optional<CommandFocus> menuFocus, QWidget* parent)
    : QFrame(parent), m_model(model), m_run(std::move(run)), m_open(std::move(open)),
      m_close(std::move(close)) {
    setObjectName(QStringLiteral("commandPalette"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(tablesOnly ? QStringLiteral("Open a table or view")
                                           : QStringLiteral("Search commands, tables and queries"));
    m_field->installEventFilter(this);
    m_list = new QListWidget(this);
    m_list->setMinimumHeight(280);
    column->addWidget(m_field);
    column->addWidget(m_list);
    m_all = PaletteEntries::entries(model, tablesOnly, menuFocus);
    connect(m_field, &QLineEdit::textChanged, this, &CommandPalette::refill);
    connect(m_field, &QLineEdit::returnPressed, this, [this] { choose(m_list->currentRow()); });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { choose(m_list->row(item)); });
    refill();
    m_field->setFocus();
}

void CommandPalette::setQuery(const QString& text) {
    m_field->setText(text);
}

void CommandPalette::refill() {
    m_shown = PaletteEntries::filtered(m_all, m_field->text());
    m_list->clear();
    for (const auto& e : m_shown) {
        m_list->addItem(e.title + QStringLiteral("    ") + e.detail);
    }
    m_list->setCurrentRow(m_shown.isEmpty() ? -1 : 0);
}

void CommandPalette::choose(int row) {
    if (row < 0 || row >= m_shown.size()) {
        return;
    }
    const PaletteEntries::Entry entry = m_shown[row];
    // Close first: the command may open a sheet or another palette.
    QPointer<WorkspaceModel> model(&m_model);
    auto run = m_run;
    auto open = m_open;
    if (m_close) {
        m_close();
    }
    switch (entry.kind) {
    case PaletteEntries::Entry::Kind::command:
        if (run) {
            run(entry.command);
        }
        break;
    case PaletteEntries::Entry::Kind::relation:
        if (open && entry.relation) {
            open(*entry.relation);
        }
        break;
    case PaletteEntries::Entry::Kind::savedQuery:
        if (model) {
            model->openSavedQuery(entry.savedQueryID);
        }
        break;
    }
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        if (e->key() == Qt::Key_Escape) {
            if (m_close) {
                m_close();
            }
            return true;
        }
        if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
            const int step = e->key() == Qt::Key_Down ? 1 : -1;
            const int row = std::clamp(m_list->currentRow() + step, 0, int(m_list->count()) - 1);
            m_list->setCurrentRow(row);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace velto
