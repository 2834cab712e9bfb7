/*
 * Reads the SQL definition of the model's relation and shows it as coloured, read-only text with
 * buttons to copy it or open it in a query tab. load starts an asynchronous read under a key, and
 * apply takes the answer only if that key is still the latest. rebuild then swaps the content
 * widget according to m_sql and m_error. The view starts reads only when visible or being shown,
 * so a hidden one catches up in showEvent.
 */
#include "Velto/structure/DefinitionView.h"

#include "Velto/structure/StructureModel.h"
#include "Velto/workspace/WorkspaceModel.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

namespace velto {

namespace {

// Arguments come by value because references could dangle across the co_await, and the shared
// pointer keeps the session alive until the read ends. A failed read is turned into its message
// text rather than thrown on.
QCoro::Task<void> readDefinition(QPointer<DefinitionView> view,
                                 std::shared_ptr<DatabaseSession> session, CatalogRelation relation,
                                 QString key,
                                 std::function<void(QPointer<DefinitionView>, QString,
                                                    std::optional<QString>, std::optional<QString>)>
                                     apply) {
    std::optional<QString> sql;
    std::optional<QString> error;
    try {
        sql = co_await session->relationDefinition(std::move(relation));
    } catch (...) {
        error = PGError::from(std::current_exception()).message;
    }
    // The widget can be destroyed during the wait; the answer is then dropped.
    if (view) {
        apply(view, key, std::move(sql), std::move(error));
    }
}

} // namespace

DefinitionView::DefinitionView(StructureModel& model, WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), m_model(&model), m_workspace(&workspace) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_buttons = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_copy = new QPushButton(SymbolIcon::icon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy"),
                             m_buttons);
    m_open = new QPushButton(SymbolIcon::icon(QStringLiteral("square.and.pencil")),
                             QStringLiteral("Open in Query Tab"), m_buttons);
    row->addWidget(m_copy);
    row->addWidget(m_open);
    m_buttons->hide();
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_sql) {
            QClipboard* clipboard = QApplication::clipboard();
            clipboard->clear();
            clipboard->setText(*m_sql);
        }
    });
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_sql && m_workspace) {
            m_workspace->newQueryTab(*m_sql);
        }
    });
    const std::shared_ptr<DatabaseSession> session = model.session();
    // A hidden view skips the reload. The new generation changes its key, so showEvent will
    // notice.
    connect(session.get(), &DatabaseSession::catalogGenerationChanged, this, [this] {
        if (isVisible()) {
            load();
        }
    });
    // The signal need not mean another relation, so comparing keys spares a read when oid and
    // generation are the same.
    connect(&model, &StructureModel::changed, this, [this] {
        if (isVisible() && key() != m_loadingKey) {
            load();
        }
    });
    // Starts no read: this shows the progress state, and the first showEvent loads.
    rebuild();
}

// An oid of 16402 at catalog generation 3 gives 16402-3, so a change in either part calls for a
// new read. Empty once the model is gone.
QString DefinitionView::key() const {
    if (!m_model) {
        return {};
    }
    return QString::number(m_model->relation().oid) + QLatin1Char('-') +
           QString::number(m_model->session()->catalogGeneration());
}

void DefinitionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Equal keys mean a read for this state was already started, whether it has answered, failed
    // or is still running.
    if (key() != m_loadingKey) {
        load();
    }
}

void DefinitionView::load() {
    if (!m_model) {
        return;
    }
    // A newer key makes the answer of an older read stale: it is dropped on arrival.
    m_loadingKey = key();
    // The key travels with the read and comes back to apply for comparison. The final callback is
    // empty because apply has already delivered the result.
    QCoro::connect(readDefinition(this, m_model->session(), m_model->relation(), m_loadingKey,
                                  [](QPointer<DefinitionView> view, QString key,
                                     std::optional<QString> sql, std::optional<QString> error) {
                                      if (view) {
                                          view->apply(key, std::move(sql), std::move(error));
                                      }
                                  }),
                   this, [] {});
}

// If a read begun under 16402-3 answers after a load under 16402-4, the keys differ and nothing
// changes. A success also clears an earlier error.
void DefinitionView::apply(const QString& key, std::optional<QString> sql,
                           std::optional<QString> error) {
    if (key != m_loadingKey) {
        return;
    }
    if (sql) {
        m_sql = std::move(sql);
        m_error.reset();
    } else {
        // A failed read after a success keeps the old text.
        m_error = std::move(error);
    }
    rebuild();
}

// Text wins over an error, so a definition once read stays on screen through later reads and
// failures. Progress means neither has arrived yet.
DefinitionView::Shows DefinitionView::shows() const {
    return m_sql ? Shows::text : m_error ? Shows::error : Shows::progress;
}

void DefinitionView::rebuild() {
    // deleteLater leaves the old widget alive until the event loop runs, so it is taken out of the
    // layout and hidden first. m_text can point to the same widget and must be cleared with it, or
    // colourText could reach a deleted one.
    if (m_shown) {
        layout()->removeWidget(m_shown);
        m_shown->hide();
        m_shown->deleteLater();
        m_shown = nullptr;
        m_text = nullptr;
    }
    switch (shows()) {
    case Shows::text: {
        m_text = new QTextEdit(this);
        m_text->setAccessibleName(QStringLiteral("Definition"));
        m_text->setReadOnly(true);
        // Comes after setReadOnly, which sets the interaction flags itself and would overwrite
        // these.
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setFrameShape(QFrame::NoFrame);
        m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_text->setLineWrapMode(QTextEdit::NoWrap);
        m_text->setFont(Typography::monospaced(*m_text));
        // 20 points on every side.
        m_text->document()->setDocumentMargin(20);
        m_text->setPlainText(*m_sql);
        // 50 more at the bottom, so the last line scrolls clear of the buttons.
        QTextFrameFormat frame = m_text->document()->rootFrame()->frameFormat();
        // Replaces the 20 that the document margin gave this edge, hence 70 and not 50.
        frame.setBottomMargin(70);
        m_text->document()->rootFrame()->setFrameFormat(frame);
        colourText();
        m_shown = m_text;
        break;
    }
    case Shows::error:
        m_shown = new EmptyStateView(QString::fromUtf8("Couldn’t read the definition"),
                                     QStringLiteral("exclamationmark.triangle"), m_error,
                                     Palette::red(), true, nullptr, this);
        break;
    case Shows::progress: {
        auto* area = new QWidget(this);
        auto* centre = new QVBoxLayout(area);
        auto* spinner = new QProgressBar(area);
        // An empty range turns the bar into a busy indicator with no percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(80);
        centre->addWidget(spinner, 0, Qt::AlignCenter);
        m_shown = area;
        break;
    }
    }
    layout()->addWidget(m_shown);
    m_shown->show();
    m_buttons->setVisible(m_sql.has_value());
    // The new content was created after the buttons and covers them until placeButtons raises
    // them.
    placeButtons();
}

// Wipes every character format before laying the ranges on, so no old colour stays behind. The
// ranges are offsets into m_sql used as document positions, so the document must hold that same
// text.
void DefinitionView::colourText() {
    if (!m_text || !m_sql) {
        return;
    }
    QTextCursor all(m_text->document());
    all.select(QTextCursor::Document);
    all.setCharFormat(QTextCharFormat());
    QTextCursor cursor(m_text->document());
    // The text can outlast the model; PostgreSQL rules then colour it.
    for (const QTextLayout::FormatRange& range : SQLHighlighter::formats(
             *m_sql, m_model ? m_model->relation().dialect : SQLDialect::postgres)) {
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(range.format);
    }
}

void DefinitionView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours sit in the document's character formats, which a new palette does not touch, so
    // they are laid on again.
    if (event->type() == QEvent::PaletteChange) {
        colourText();
    }
}

void DefinitionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

// The buttons are outside the layout and need placing after each resize and rebuild. They end 30
// from the right edge and 14 from the bottom: 200 wide in a view of 600, they start at x = 370.
void DefinitionView::placeButtons() {
    m_buttons->adjustSize();
    m_buttons->move(width() - 14 - m_buttons->width() - 16, height() - 14 - m_buttons->height());
    m_buttons->raise();
}

} // namespace velto
