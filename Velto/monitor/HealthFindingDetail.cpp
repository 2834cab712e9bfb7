/*
 * Turns a health finding into what the monitor shows for it and what can be done with it: a detail
 * pane, severity labels and context menu entries. The menu and most of the pane's buttons go
 * through the same action functions, so titles, scripts and targets agree wherever the user
 * starts. Those functions build text from the finding and pass it to the clipboard or to a hook of
 * the workspace; a hook that is not set turns the action into a no-op, and its button or menu
 * entry is made disabled. No SQL is run here, a fix is just opened as text or copied. The only
 * state written back is the model's set of ignored finding ids, and the pane listens to the model
 * to keep its ignore button in step.
 */
#include "Velto/monitor/HealthFindingDetail.h"

#include "Velto/monitor/SessionRows.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "sql/analysis/SQLFormatter.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

using Check = HealthFinding::Check;
using Severity = HealthFinding::Severity;

SeverityStyle severityStyle(Severity severity) {
    switch (severity) {
    case Severity::critical:
        return {QStringLiteral("Critical"), QStringLiteral("xmark.octagon.fill"), Palette::red()};
    case Severity::warning:
        return {QStringLiteral("Warning"), QStringLiteral("exclamationmark.triangle.fill"),
                Palette::orange()};
    // Leaves the switch so that the suggestion style is also the function's final return, which
    // gives a style for a value outside the enum too.
    case Severity::suggestion:
        break;
    }
    return {QStringLiteral("Suggestion"), QStringLiteral("lightbulb.fill"), QColor(0, 122, 255)};
}

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a finding's text with
// something like "<b>" in it would be rendered as markup. The text stays selectable with the mouse
// so it can be copied.
QLabel* wrapping(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Marks the main button of a row by giving it the palette's selection colours. Both roles are
// changed together, because the highlight colour under the ordinary button text could be hard to
// read.
void prominent(QPushButton* button) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    button->setPalette(palette);
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // Inside a dialog a push button is auto-default, so Return could press it; these act on a
    // click or when focused.
    b->setAutoDefault(false);
    return b;
}

} // namespace

namespace HealthActions {

// Decides both the wording of the relation button and the flag that openRelation passes to the
// workspace, so the two can't disagree. A check missing from this list falls to the default and
// opens the relation without the structure flag.
bool isStructureCheck(Check check) {
    switch (check) {
    case Check::sequenceExhaustion:
    case Check::invalidIndex:
    case Check::foreignKeyWithoutIndex:
    case Check::duplicateIndex:
    case Check::unusedIndex:
    case Check::missingPrimaryKey:
        return true;
    default:
        return false;
    }
}

// Findings for which the model gives no script are skipped. Scripts "A" and "B" become "A", an
// empty line, "B" and a final line break.
QString combinedFixScript(const QList<HealthFinding>& findings) {
    QStringList scripts;
    for (const HealthFinding& f : findings) {
        if (auto script = HealthCheckModel::fixScript(f)) {
            scripts.append(*script);
        }
    }
    // Without this return, a list with no scripts would still yield a lone line break instead of
    // an empty text.
    if (scripts.isEmpty()) {
        return QString();
    }
    return scripts.join(QStringLiteral("\n\n")) + u'\n';
}

// Names the check when all findings share it: two unused indexes give "Fix: " and that check's
// title, while an unused and an invalid index give "Health Fixes". An empty list gets the general
// title as well; the isEmpty test is needed because all_of is true for no elements and first()
// must not be called on an empty list.
QString fixTabTitle(const QList<HealthFinding>& findings) {
    const bool oneCheck =
        !findings.isEmpty() && std::all_of(findings.begin(), findings.end(), [&](const auto& f) {
            return f.check == findings.first().check;
        });
    return oneCheck ? QStringLiteral("Fix: ") + HealthFinding::titleOf(findings.first().check)
                    : QStringLiteral("Health Fixes");
}

void openFixes(const QList<HealthFinding>& findings, const HealthWorkspace& workspace) {
    if (workspace.newQueryTab) {
        workspace.newQueryTab(combinedFixScript(findings), fixTabTitle(findings));
    }
}

// Used by the menu's open action and by the detail pane, so a query looks the same in a tab
// whichever way it was opened.
QString formattedQuery(const QString& query) {
    SQLFormatter::Options options;
    options.indent = QStringLiteral("  ");
    options.uppercaseKeywords = true;
    return SQLFormatter::format(query, SQLDialect::postgres, options);
}

void openQuery(const QString& query, const HealthWorkspace& workspace) {
    if (workspace.newQueryTab) {
        // No title is passed for a query, unlike for a fix, where the check provides one.
        workspace.newQueryTab(formattedQuery(query), std::nullopt);
    }
}

// For a relation "orders", an unused index gives "Open Structure of orders", and a check outside
// the structure list gives "Open orders". Callers ask only for findings with a relation; without
// one the name part would be empty.
QString relationButtonTitle(const HealthFinding& finding) {
    const QString name = finding.relation ? finding.relation->name : QString();
    return (isStructureCheck(finding.check) ? QStringLiteral("Open Structure of ")
                                            : QStringLiteral("Open ")) +
           name;
}

void openRelation(const HealthFinding& finding, const QString& schema, const QString& name,
                  const HealthWorkspace& workspace) {
    if (workspace.openRelation) {
        workspace.openRelation(schema, name, isStructureCheck(finding.check));
    }
}

void copy(const QString& text) {
    QClipboard* board = QApplication::clipboard();
    board->clear();
    board->setText(text);
}

} // namespace HealthActions

namespace FindingActions {

// Adds the entries for a selection of one or more findings. With three selected, two of them
// fixable, the menu offers "Open 2 Fixes in a Query Tab", "Copy 2 Fixes" and "Ignore All 3"; the
// query and relation entries need a selection of exactly one. The handlers run after this function
// has returned, so they capture copies rather than references to the parameters.
void addTo(QMenu* menu, const QList<HealthFinding>& findings,
           const std::shared_ptr<HealthCheckModel>& model, const HealthWorkspace& workspace) {
    QList<HealthFinding> fixable;
    for (const HealthFinding& f : findings) {
        if (f.fix) {
            fixable.append(f);
        }
    }
    const qsizetype n = fixable.size();
    const qsizetype m = findings.size();
    if (n > 0) {
        QAction* open =
            menu->addAction(n == 1 ? QStringLiteral("Open Fix in a Query Tab")
                                   : QStringLiteral("Open %1 Fixes in a Query Tab").arg(n));
        open->setEnabled(bool(workspace.newQueryTab));
        QObject::connect(open, &QAction::triggered, menu,
                         [fixable, workspace] { HealthActions::openFixes(fixable, workspace); });
        QAction* copy = menu->addAction(n == 1 ? QStringLiteral("Copy Fix")
                                               : QStringLiteral("Copy %1 Fixes").arg(n));
        QObject::connect(copy, &QAction::triggered, menu, [fixable] {
            HealthActions::copy(HealthActions::combinedFixScript(fixable));
        });
    }
    // The count is tested first, so first() is never reached with an empty list.
    if (m == 1 && findings.first().query) {
        const QString query = *findings.first().query;
        QAction* open = menu->addAction(QStringLiteral("Open Query in a Query Tab"));
        open->setEnabled(bool(workspace.newQueryTab));
        QObject::connect(open, &QAction::triggered, menu,
                         [query, workspace] { HealthActions::openQuery(query, workspace); });
    }
    if (m == 1 && findings.first().relation) {
        const HealthFinding finding = findings.first();
        QAction* open = menu->addAction(HealthActions::relationButtonTitle(finding));
        open->setEnabled(bool(workspace.openRelation));
        QObject::connect(open, &QAction::triggered, menu, [finding, workspace] {
            HealthActions::openRelation(finding, finding.relation->schema, finding.relation->name,
                                        workspace);
        });
    }
    menu->addSeparator();
    const QSet<QString>& ignored = model->ignored();
    // True only if every selected finding is ignored already. In a mixed selection, say one
    // ignored out of three, the entry reads "Ignore All 3" and ignores them all, instead of
    // flipping each one.
    const bool allIgnored =
        std::all_of(findings.begin(), findings.end(),
                    [&](const HealthFinding& f) { return ignored.contains(f.id); });
    const QString title = allIgnored ? QStringLiteral("Stop Ignoring")
                          : m == 1   ? QStringLiteral("Ignore")
                                     : QStringLiteral("Ignore All %1").arg(m);
    // The menu holds the model weakly, so an open menu doesn't keep it alive; if the model is gone
    // when the entry is chosen, nothing happens.
    std::weak_ptr<HealthCheckModel> weak = model;
    QObject::connect(menu->addAction(title), &QAction::triggered, menu,
                     [weak, findings, allIgnored] {
                         if (auto model = weak.lock()) {
                             // Uses the answer found when the menu was built, so the action does
                             // what its title says even if the ignored set has changed since.
                             model->setIgnored(findings, !allIgnored);
                         }
                     });
}

} // namespace FindingActions

SeveritySymbol::SeveritySymbol(Severity severity, QWidget* parent) : QLabel(parent) {
    const SeverityStyle style = severityStyle(severity);
    showSymbol(*this, style.symbol, readableTint(style.color), 14);
    // The label shows just a picture, so the severity's name is given to screen readers here.
    setAccessibleName(style.name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SeverityBadge::SeverityBadge(Severity severity, QWidget* parent) : QLabel(parent) {
    const SeverityStyle style = severityStyle(severity);
    m_color = style.color;
    // Measured before the smaller font is set below, so the symbol is as tall as a line of the
    // unscaled font.
    const int size = QFontMetrics(font()).height();
    // The symbol is painted in the left margin, the capsule behind both.
    m_symbol = style.symbol;
    m_symbolSize = size;
    setText(style.name);
    setFont(Typography::scaled(font(), 0.9, QFont::DemiBold));
    Palette::tint(*this, style.color);
    // The left margin is 8 of padding, the symbol and a gap of 4. With a symbol of 16 that makes
    // 28: the symbol covers 8 to 24 and the text starts at 28. paintEvent draws the symbol at the
    // same 8, so the two must change together.
    setContentsMargins(8 + size + 4, 3, 8, 3);
    setAccessibleName(style.name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Paints the capsule and the symbol first and lets QLabel put the text on top. The inner block
// ends the painter before the base class opens its own, since a widget can't have two active
// painters at once.
void SeverityBadge::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_color;
        fill.setAlphaF(0.14);
        // Half a pixel in on each side keeps the antialiased edge inside the widget; a radius of
        // half the height makes the ends round.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // In the colours of the appearance in force.
        const QPixmap symbol =
            SymbolIcon::pixmap(m_symbol, readableTint(m_color)(palette()), m_symbolSize);
        // The pixmap's height is in device pixels, the label's in logical ones. A pixmap 32 high
        // at ratio 2 counts as 16, so in a badge 22 high it is drawn at y = 3.
        const double ratio = symbol.devicePixelRatio();
        painter.drawPixmap(QPointF(8, (height() - symbol.height() / ratio) / 2), symbol);
    }
    QLabel::paintEvent(event);
}

namespace {

QString blockHTML(const QString& sql) {
    // Long statements wrap inside the pane instead of widening it.
    return SQLHighlighter::html(sql, SQLDialect::postgres, true);
}

} // namespace

// Keeps the plain SQL beside the label's text, which is HTML: it is needed to highlight again
// after a palette change and to hand the statement on.
CodeBlock::CodeBlock(const QString& sql, QWidget* parent) : QLabel(parent), m_sql(sql) {
    setTextFormat(Qt::RichText);
    setText(blockHTML(sql));
    setWordWrap(true);
    setFont(Typography::monospaced(Typography::scaled(QApplication::font(), 0.95)));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setContentsMargins(10, 10, 10, 10);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Draws the rounded background under the text, with its painter closed before QLabel paints, as in
// the badge. The shade is the text colour at 6 % opacity, so it darkens a light appearance and
// lightens a dark one.
void CodeBlock::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor shade = palette().color(QPalette::Text);
        shade.setAlphaF(0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    QLabel::paintEvent(event);
}

void CodeBlock::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The highlighting's colours are those of the appearance it was made in.
    if (event->type() == QEvent::PaletteChange) {
        const QString html = blockHTML(m_sql);
        // Setting the text makes the label lay itself out again, so it is skipped when the new
        // colours give the same HTML.
        if (html != text()) {
            setText(html);
        }
    }
}

// Builds the pane once, for its own copy of the finding; the sections for query, fix and relation
// exist only if the finding has those parts. Later model changes reach just the ignore button. The
// parameters have been moved from by the time the body runs, so the code below must read the
// members, through `f` or directly.
FindingDetail::FindingDetail(HealthFinding finding, std::shared_ptr<HealthCheckModel> model,
                             HealthWorkspace workspace, QWidget* parent)
    : QScrollArea(parent), m_finding(std::move(finding)), m_model(std::move(model)),
      m_workspace(std::move(workspace)) {
    // The content follows the width of the viewport, which is what makes the wrapped labels and
    // code blocks break their lines to fit the pane.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const HealthFinding& f = m_finding;
    // The keys stop here to scroll the text: a reader names the pane by its finding.
    setAccessibleName(f.title);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    {
        auto* header = new QVBoxLayout();
        header->setSpacing(6);
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        row->addWidget(new SeverityBadge(f.severity, content));
        auto* check = new QLabel(HealthFinding::titleOf(f.check), content);
        Palette::tint(*check, Palette::secondary(QApplication::palette()));
        row->addWidget(check);
        row->addStretch(1);
        header->addLayout(row);
        QLabel* title = wrapping(f.title, content);
        title->setObjectName(QStringLiteral("title"));
        title->setFont(Typography::scaled(font(), 1.3, QFont::DemiBold));
        header->addWidget(title);
        QLabel* detail = wrapping(f.detail, content);
        detail->setObjectName(QStringLiteral("detail"));
        header->addWidget(detail);
        column->addLayout(header);
    }
    const QFont headline = Typography::scaled(font(), 1.05, QFont::DemiBold);
    if (f.query) {
        auto* section = new QVBoxLayout();
        section->setSpacing(8);
        auto* heading = new QLabel(QStringLiteral("The query"), content);
        heading->setFont(headline);
        section->addWidget(heading);
        const QString formatted = HealthActions::formattedQuery(*f.query);
        m_queryBlock = new CodeBlock(formatted, content);
        section->addWidget(m_queryBlock);
        QLabel* note = wrapping(
            QStringLiteral("Values are shown as $1, $2…: Velto asks for them when you run or "
                           "explain it."),
            content);
        note->setFont(Typography::scaled(font(), 0.85));
        Palette::tint(*note, Palette::secondary(QApplication::palette()));
        section->addWidget(note);
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(8);
        m_openQuery = button(QStringLiteral("Open in a Query Tab"), content);
        prominent(m_openQuery);
        m_openQuery->setEnabled(bool(m_workspace.newQueryTab));
        connect(m_openQuery, &QPushButton::clicked, this, [this] {
            // The tab gets the formatted text: the same the block shows.
            if (m_workspace.newQueryTab) {
                // The block exists whenever this button does, as both are made in the same branch.
                m_workspace.newQueryTab(m_queryBlock->sql(), std::nullopt);
            }
        });
        m_copyQuery = button(QStringLiteral("Copy"), content);
        connect(m_copyQuery, &QPushButton::clicked, this,
                [this] { HealthActions::copy(*m_finding.query); });
        buttons->addWidget(m_openQuery);
        buttons->addWidget(m_copyQuery);
        buttons->addStretch(1);
        section->addLayout(buttons);
        column->addLayout(section);
    }
    if (f.fix) {
        auto* section = new QVBoxLayout();
        section->setSpacing(8);
        auto* heading = new QLabel(QStringLiteral("Fix"), content);
        heading->setFont(headline);
        section->addWidget(heading);
        m_fixBlock = new CodeBlock(*f.fix, content);
        section->addWidget(m_fixBlock);
        // A caution is shown only along with a fix, between the SQL and the buttons, so it is read
        // before the fix is opened or copied.
        if (f.caution) {
            auto* caution = new QWidget(content);
            auto* row = new QHBoxLayout(caution);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            auto* symbol = new QLabel(caution);
            showSymbol(*symbol, QStringLiteral("hand.raised"), readableTint(Palette::orange()), 14);
            symbol->setAlignment(Qt::AlignTop);
            // Aligned to the top so that the symbol stays beside the first line when the caution
            // wraps.
            row->addWidget(symbol, 0, Qt::AlignTop);
            m_caution = wrapping(*f.caution, caution);
            Palette::tint(*m_caution, Palette::orange());
            row->addWidget(m_caution, 1);
            section->addWidget(caution);
        }
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(8);
        m_openFix = button(QStringLiteral("Open in a Query Tab"), content);
        m_openFix->setToolTip(QStringLiteral("Review it, then run it there"));
        prominent(m_openFix);
        m_openFix->setEnabled(bool(m_workspace.newQueryTab));
        connect(m_openFix, &QPushButton::clicked, this,
                [this] { HealthActions::openFixes({m_finding}, m_workspace); });
        m_copyFix = button(QStringLiteral("Copy"), content);
        // Copies the script that the open button would put in a tab, built by the same function,
        // rather than the text of the block.
        connect(m_copyFix, &QPushButton::clicked, this,
                [this] { HealthActions::copy(HealthActions::combinedFixScript({m_finding})); });
        buttons->addWidget(m_openFix);
        buttons->addWidget(m_copyFix);
        buttons->addStretch(1);
        section->addLayout(buttons);
        column->addLayout(section);
    }
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    if (f.relation) {
        m_relation = button(HealthActions::relationButtonTitle(f), content);
        m_relation->setEnabled(bool(m_workspace.openRelation));
        connect(m_relation, &QPushButton::clicked, this, [this] {
            // The relation can be dereferenced without a test, because the button is made only for
            // a finding that has one.
            HealthActions::openRelation(m_finding, m_finding.relation->schema,
                                        m_finding.relation->name, m_workspace);
        });
        actions->addWidget(m_relation);
    }
    actions->addStretch(1);
    m_ignore = button(QString(), content);
    m_ignore->setToolTip(QStringLiteral("Hide it from the list and the counts, here and next time "
                                        "(until it’s fixed or you stop ignoring it)"));
    // Asks the model at the time of the click and sets the opposite, so the button's text is never
    // used as state.
    connect(m_ignore, &QPushButton::clicked, this, [this] {
        // The pane may replace this view when the selection moves; it deletes it later.
        m_model->setIgnored({m_finding}, !m_model->ignored().contains(m_finding.id));
    });
    actions->addWidget(m_ignore);
    column->addLayout(actions);
    column->addStretch(1);
    // The scroll area takes ownership of the content and deletes it along with itself.
    setWidget(content);
    // It never scrolls sideways: no narrower than its buttons (and a scroll bar beside them).
    setMinimumWidth(content->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() +
                    2 * frameWidth());

    // With this view as the receiver, the connection ends when the view is destroyed, even though
    // the shared model may live on.
    connect(m_model.get(), &HealthCheckModel::changed, this, &FindingDetail::syncIgnore);
    // The button was made without text, and the signal comes only with a later change, so the
    // first text is set here.
    syncIgnore();
}

// Takes the text from the model's ignored set, so it is also right when the finding was ignored
// elsewhere, for example from the menu. The comparison avoids a new layout when a change of the
// model doesn't concern this finding.
void FindingDetail::syncIgnore() {
    const QString text = m_model->ignored().contains(m_finding.id) ? QStringLiteral("Stop Ignoring")
                                                                   : QStringLiteral("Ignore");
    if (m_ignore->text() != text) {
        m_ignore->setText(text);
    }
}

} // namespace velto
