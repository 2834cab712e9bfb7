/*
 * Fills a scroll pane with one schema difference: heading, sentence, details, risk, notes, both
 * definitions side by side and the SQL statements. build() makes the whole content anew from the
 * stored difference and the model's two names, once in the constructor and again on each of the
 * two model signals, so a text selection does not outlive a rebuild. SideBySide splits both texts
 * into lines, has LineDiff mark them and gives each text that exists to a LinesView, which paints
 * its rows itself. StatementsText leans on a text document instead and makes its height follow its
 * width, which leaves all scrolling to the pane.
 */
#include "Velto/compare/DifferenceDetail.h"

#include "Velto/compare/CompareStyle.h"
#include "Velto/compare/LineDiff.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <compare>
#include <memory>

namespace velto {

namespace {

/// A rounded, lightly filled box behind its content.
class RoundedBox : public QWidget {
public:
    RoundedBox(qreal radius, qreal opacity, QWidget* parent)
        : QWidget(parent), m_radius(radius), m_opacity(opacity) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Palette::quaternary(palette());
        // Scales the alpha the palette colour already has instead of replacing it: a fill of alpha
        // 0.1 in a box of opacity 0.4 is painted at 0.04.
        fill.setAlphaF(fill.alphaF() * m_opacity);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(path, fill);
    }

private:
    qreal m_radius;
    qreal m_opacity;
};

/// Statements as coloured SQL, selectable, wrapped to the width the pane gives them: at a
/// space where one falls in the line, else anywhere, so that a long name never makes the pane
/// wider than it shows (a label wraps only at spaces, and its statements stood wider than the
/// pane and had to be scrolled across). As tall as its lines; it scrolls nothing itself.
class StatementsText final : public QTextEdit {
public:
    StatementsText(const QString& sql, QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        // Has to follow setReadOnly, which sets interaction flags of its own and would drop
        // selection by keyboard.
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // An unfilled viewport lets the rounded box behind the text show through.
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        setPlainText(sql);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // Has to follow setPlainText, which replaces the document's text together with its
        // formats.
        colour();
    }

    bool hasHeightForWidth() const override { return true; }
    // Lays out a clone, so that asking about some other width leaves the shown document's layout
    // alone. The height is rounded up, 41.2 to 42, or the last line would lose its lower edge. The
    // floor of 1 keeps the text width positive, since a QTextDocument takes -1 to mean no wrapping
    // at all.
    int heightForWidth(int width) const override {
        std::unique_ptr<QTextDocument> lines(document()->clone());
        lines->setTextWidth(std::max(1, width - 2 * frameWidth()));
        return int(std::ceil(lines->size().height())) + 2 * frameWidth();
    }
    QSize sizeHint() const override {
        const int wide = int(std::ceil(document()->idealWidth())) + 2 * frameWidth();
        // The height goes with the width the widget has now; the unwrapped width serves only while
        // there is no real one.
        return {wide, heightForWidth(width() > 1 ? width() : wide)};
    }
    QSize minimumSizeHint() const override {
        // Eight average characters is narrow enough for the pane to shrink freely, as longer words
        // break anywhere.
        return {fontMetrics().averageCharWidth() * 8, heightForWidth(width())};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        // A new width can change the number of wrapped lines. Fixing the height sends another
        // resize event, but the width is then the same and the height matches, so the recursion
        // ends there.
        if (const int high = heightForWidth(width()); high != height()) {
            setFixedHeight(high);
        }
    }
    void changeEvent(QEvent* event) override {
        QTextEdit::changeEvent(event);
        // The colours are set on the document for one window colour, so a new palette needs them
        // worked out again.
        if (event->type() == QEvent::PaletteChange) {
            colour();
        }
    }

private:
    void colour() {
        // On the box's light fill over the window: the tokens read on the window's colour.
        SQLHighlighter::colourOn(*document(), SQLDialect::postgres,
                                 palette().color(QPalette::Window));
    }
};

/// The lines of one column, painted: only the lines in the exposed rectangle are drawn, and
/// a line is coloured as SQL the first time it is shown. Monospaced caption font, keywords
/// semibold, tinted where marked; the text selectable by mouse and copied with the usual keys.
class LinesView : public QWidget {
public:
    // `marks` needs an entry for each line, as painting indexes it by line number without a check.
    // The two caches take their size from m_lines, not from the parameter, which has been moved
    // from by then; m_lines must therefore stay declared before them.
    LinesView(QStringList lines, std::vector<bool> marks, const QColor& mark, QWidget* parent)
        : QWidget(parent), m_lines(std::move(lines)), m_marks(std::move(marks)),
          m_regular(Typography::monospaced(10)),
          m_bold(Typography::monospaced(10, QFont::DemiBold)), m_runs(size_t(m_lines.size())),
          m_coloured(size_t(m_lines.size()), false) {
        m_tint = mark;
        m_tint.setAlphaF(0.16);
        m_lineHeight = QFontMetrics(m_regular).height() + 2 * kLinePad;
        // Without focus on a click, the copy and select-all keys would not reach keyPressEvent.
        setFocusPolicy(Qt::ClickFocus);
        setCursor(Qt::IBeamCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Takes the full height of its lines and leaves scrolling to the pane around it.
        setFixedHeight(int(m_lines.size()) * m_lineHeight);
    }
    QSize sizeHint() const override { return {200, int(m_lines.size()) * m_lineHeight}; }
    QSize minimumSizeHint() const override { return {80, sizeHint().height()}; }

    QString selectedText() const {
        if (!m_anchor || m_anchor == m_cursor) {
            return QString();
        }
        const auto [from, to] = ordered();
        QStringList out;
        for (int i = from.line; i <= to.line; ++i) {
            const QString& text = m_lines[i];
            const int start = i == from.line ? from.column : 0;
            const int end = i == to.line ? to.column : int(text.size());
            out.append(text.mid(start, end - start));
        }
        return out.join(u'\n');
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // With no lines the upper bound of the clamps below would be -1, under the lower bound of
        // 0, which std::clamp does not allow.
        if (m_lines.isEmpty()) {
            return;
        }
        QPainter p(this);
        const QRect exposed = event->rect();
        const int first = std::clamp(exposed.top() / m_lineHeight, 0, int(m_lines.size()) - 1);
        const int last = std::clamp(exposed.bottom() / m_lineHeight, 0, int(m_lines.size()) - 1);
        const QFontMetrics regular(m_regular), bold(m_bold);
        const QColor text = palette().color(QPalette::Text);
        QColor highlight = palette().color(QPalette::Highlight);
        highlight.setAlphaF(0.35);
        const auto [from, to] = ordered();
        const bool selecting = m_anchor && m_anchor != m_cursor;
        for (int i = first; i <= last; ++i) {
            const QRect row(0, i * m_lineHeight, width(), m_lineHeight);
            // The order of painting matters: mark, then selection, then text. The selection is
            // translucent, so a marked line still shows its tint when selected.
            if (m_marks[size_t(i)]) {
                p.fillRect(row, m_tint);
            }
            if (selecting && i >= from.line && i <= to.line) {
                const int start = i == from.line ? xOf(i, from.column) : 0;
                // A line whose selection carries on below is filled to the right edge; the last
                // one stops at its column.
                const int end = i == to.line ? xOf(i, to.column) : width();
                p.fillRect(QRect(start, row.top(), std::max(0, end - start), row.height()),
                           highlight);
            }
            const QString& line = m_lines[i];
            const int baseline = row.top() + kLinePad + regular.ascent();
            // A line longer than the column ends in "…" at its edge; selecting and copying
            // still take it whole.
            const int right = width() - kLineInset;
            int x = kLineInset;
            for (const Run& run : runs(i)) {
                const QString piece = line.mid(run.start, run.length);
                const QFontMetrics& metrics = run.bold ? bold : regular;
                p.setFont(run.bold ? m_bold : m_regular);
                p.setPen(run.colour.isValid() ? run.colour : text);
                const int advance = metrics.horizontalAdvance(piece);
                if (x + advance > right) {
                    const QString cut = metrics.elidedText(piece, Qt::ElideRight, right - x);
                    // The cut can come back empty when too little room is left, and a lone
                    // ellipsis still shows that the line goes on. The runs after it would start
                    // past the edge, so the loop ends.
                    p.drawText(x, baseline, cut.isEmpty() ? QStringLiteral("…") : cut);
                    break;
                }
                p.drawText(x, baseline, piece);
                x += advance;
                // Later runs lie right of the exposed area, so there is no need to measure or draw
                // them.
                if (x > exposed.right()) {
                    break;
                }
            }
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            return QWidget::mousePressEvent(event);
        }
        // Both ends start at the same place, which counts as no selection: a plain click therefore
        // clears the previous one. Dragging then moves only m_cursor.
        m_anchor = m_cursor = positionAt(event->position().toPoint());
        update();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || !m_anchor) {
            return QWidget::mouseMoveEvent(event);
        }
        m_cursor = positionAt(event->position().toPoint());
        update();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            if (const QString text = selectedText(); !text.isEmpty()) {
                QGuiApplication::clipboard()->setText(text);
            }
            // The copy key is used up even with nothing selected; the clipboard then keeps what it
            // had.
            return;
        }
        if (event->matches(QKeySequence::SelectAll) && !m_lines.isEmpty()) {
            m_anchor = Position{0, 0};
            // Columns are positions between characters, so the end of the text is the last line's
            // size, one past its last index.
            m_cursor = Position{int(m_lines.size()) - 1, int(m_lines.last().size())};
            update();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    static constexpr int kLinePad = 1;
    // Shared by painting and xOf; if the two started from different offsets, the selection would
    // not sit on the text.
    static constexpr int kLineInset = 8;

    struct Run {
        int start;
        int length;
        QColor colour; ///< invalid: the text colour
        bool bold;
    };
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    /// The line's coloured runs; a single space stands in for an empty line.
    const std::vector<Run>& runs(int i) const {
        // A flag of its own rather than a test for an empty vector: an empty line can have no runs
        // and would otherwise be worked out again on each call.
        if (!m_coloured[size_t(i)]) {
            m_coloured[size_t(i)] = true;
            std::vector<Run>& out = m_runs[size_t(i)];
            const QString& text = m_lines[i];
            int at = 0;
            // Fills the gaps between the highlighted ranges with plain runs, so that the runs
            // cover the whole line. For "a select b" with one range at 2 of length 6, they start
            // at 0, 2 and 8 with lengths 2, 6 and 2. This needs ranges in ascending order without
            // overlap, or text would be drawn twice.
            for (const auto& range : SQLHighlighter::formats(text, SQLDialect::postgres)) {
                if (range.start > at) {
                    out.push_back({at, range.start - at, QColor(), false});
                }
                out.push_back({range.start, range.length,
                               range.format.hasProperty(QTextFormat::ForegroundBrush)
                                   ? range.format.foreground().color()
                                   : QColor(),
                               range.format.hasProperty(QTextFormat::FontWeight)});
                at = range.start + range.length;
            }
            if (at < text.size()) {
                out.push_back({at, int(text.size()) - at, QColor(), false});
            }
        }
        return m_runs[size_t(i)];
    }

    // Adds up the same runs in the same fonts as paintEvent, so that positions match the drawn
    // text. With runs starting at 0 and 2, column 4 is the inset plus the whole first run and two
    // characters of the second. It takes no account of the ellipsis, so a column in the cut part
    // lies beyond the edge.
    int xOf(int line, int column) const {
        int x = kLineInset;
        const QString& text = m_lines[line];
        const QFontMetrics regular(m_regular), bold(m_bold);
        for (const Run& run : runs(line)) {
            if (run.start >= column) {
                break;
            }
            const int n = std::min(run.length, column - run.start);
            x += (run.bold ? bold : regular).horizontalAdvance(text.mid(run.start, n));
        }
        return x;
    }

    Position positionAt(const QPoint& point) const {
        if (m_lines.isEmpty()) {
            return {};
        }
        // A drag above or below the view lands on the first or last line.
        const int line = std::clamp(point.y() / m_lineHeight, 0, int(m_lines.size()) - 1);
        // The first column whose middle lies right of the point.
        int lo = 0, hi = int(m_lines[line].size());
        // A binary search, which works because xOf does not shrink as the column grows. With
        // characters 7 wide and the inset of 8, the middles lie at 11, 18 and 25, so a point at x
        // 20 gives column 2. Past the end of the line the result is its size; `mid` stays below
        // `hi`, so mid + 1 is a valid column too.
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if ((xOf(line, mid) + xOf(line, mid + 1)) / 2 < point.x()) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return {line, lo};
    }

    // Without an anchor this gives a range from the start to the cursor, which means nothing;
    // callers check m_anchor before they use it.
    std::pair<Position, Position> ordered() const {
        const Position a = m_anchor.value_or(Position{}), b = m_cursor;
        return a < b ? std::pair{a, b} : std::pair{b, a};
    }

    QStringList m_lines;
    std::vector<bool> m_marks;
    QFont m_regular;
    QFont m_bold;
    QColor m_tint;
    int m_lineHeight = 0;
    // Mutable because runs() is const and fills both caches when a line is first painted or
    // measured.
    mutable std::vector<std::vector<Run>> m_runs;
    mutable std::vector<bool> m_coloured;
    // Empty until the first click or select-all. There is a selection only when it is set and
    // differs from m_cursor.
    std::optional<Position> m_anchor;
    Position m_cursor;
};

QWidget* column(const SideBySide::Side& side, QStringList lines, const std::vector<bool>& marks,
                const QColor& mark, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel(side.title, box);
    // A QLabel guesses the format by default and would read a name that looks like markup as rich
    // text.
    title->setTextFormat(Qt::PlainText);
    title->setFont(Typography::caption(*box, QFont::DemiBold));
    Palette::tint(*title, Palette::secondary(*box));
    layout->addWidget(title);
    auto* body = new RoundedBox(8, 0.4, box);
    auto* bodyLayout = new QVBoxLayout(body);
    // A side without a text means the object is missing there; a text that is present but empty
    // still gets a LinesView.
    if (side.text) {
        // No margin at the sides: LinesView insets its text itself, so the tint of a marked line
        // runs across the whole box.
        bodyLayout->setContentsMargins(0, 6, 0, 6);
        bodyLayout->addWidget(new LinesView(std::move(lines), marks, mark, body));
    } else {
        bodyLayout->setContentsMargins(10, 10, 10, 10);
        auto* absent = new QLabel(QStringLiteral("Not there"), body);
        QFont italic = absent->font();
        italic.setItalic(true);
        absent->setFont(italic);
        Palette::tint(*absent, Palette::tertiary(*box));
        bodyLayout->addWidget(absent);
    }
    layout->addWidget(body);
    // Takes up spare height, so the title and box keep to the top.
    layout->addStretch(1);
    return box;
}

} // namespace

SideBySide::SideBySide(Side left, Side right, QWidget* parent) : QWidget(parent) {
    QStringList leftLines = LineDiff::lines(left.text);
    QStringList rightLines = LineDiff::lines(right.text);
    // Must come before the lists are moved into the columns below, which leaves them without
    // usable contents.
    auto marks = LineDiff::compare(leftLines, rightLines);
    m_leftMarks = std::move(marks.left);
    m_rightMarks = std::move(marks.right);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The same green and red that changeColour gives to created and dropped: build() puts the
    // matched side on the left and the changed side on the right.
    row->addWidget(column(left, std::move(leftLines), m_leftMarks, Palette::green(), this), 1,
                   Qt::AlignTop);
    row->addWidget(column(right, std::move(rightLines), m_rightMarks, Palette::red(), this), 1,
                   Qt::AlignTop);
}

QString DifferenceDetail::qualifiedName(const SchemaDifference& d) {
    // A column "id" whose parent is "orders" reads "orders · id"; without a parent the name stands
    // alone.
    return d.parent ? *d.parent + QStringLiteral(" · ") + d.name : d.name;
}

// The wording depends on which name is which: with matched "dev" and changed "prod", an added
// object reads "Only in dev: created in prod." and a removed one "Only in prod: dropped from it."
QString DifferenceDetail::sentence(SchemaDifference::Change change, const QString& matched,
                                   const QString& changed) {
    switch (change) {
    case SchemaDifference::Change::added:
        return QStringLiteral("Only in ") + matched + QStringLiteral(": created in ") + changed +
               u'.';
    case SchemaDifference::Change::removed:
        return QStringLiteral("Only in ") + changed + QStringLiteral(": dropped from it.");
    case SchemaDifference::Change::changed:
        return QStringLiteral("In both, but different.");
    }
    return QString();
}

DifferenceDetail::DifferenceDetail(SchemaDifference difference,
                                   std::shared_ptr<SchemaCompareModel> model, QWidget* parent)
    : QScrollArea(parent), m_difference(std::move(difference)), m_model(std::move(model)) {
    setAccessibleName(QStringLiteral("Difference"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // A bar that came and went with the content's height could change the width the text wraps to,
    // and with it the height again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Everything in it wraps or is cut with "…" to the pane's width: a pane that scrolled
    // sideways showed its statements wrapped wider than it is.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    build();
    // Both signals affect the names build() reads, so the content is made again. The shared
    // pointer keeps the model alive as long as the pane, and the connections end with the pane.
    connect(m_model.get(), &SchemaCompareModel::reversedChanged, this, &DifferenceDetail::build);
    connect(m_model.get(), &SchemaCompareModel::otherNameChanged, this, &DifferenceDetail::build);
}

void DifferenceDetail::build() {
    const SchemaDifference& d = m_difference;
    // Has no parent until setWidget takes it over. The widgets below are created under it, so they
    // are deleted along with it at the next rebuild.
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(CompareStyle::changeSymbol(d.change, content));
    auto* kind = new QLabel(title(d.kind), content);
    Palette::tint(*kind, Palette::secondary(*content));
    line->addWidget(kind);
    // Cut with "…" where the pane is narrower than the name, whole in its tooltip.
    auto* name = new ElidedLabel(qualifiedName(d), Qt::ElideRight, content);
    name->setObjectName(QStringLiteral("qualifiedName"));
    name->setFont(Typography::title3(*content));
    // The stretch gives the name the room that the symbol and the kind leave over, and its
    // ellipsis depends on that width.
    line->addWidget(name, 1);
    header->addLayout(line);
    auto* where =
        new QLabel(sentence(d.change, m_model->matchedName(), m_model->changedName()), content);
    where->setObjectName(QStringLiteral("sentence"));
    where->setTextFormat(Qt::PlainText);
    // Two long database names make a sentence wider than a narrow pane.
    where->setWordWrap(true);
    Palette::tint(*where, Palette::secondary(*content));
    header->addWidget(where);
    col->addLayout(header);

    if (!d.details.isEmpty()) {
        auto* details = new QVBoxLayout;
        details->setSpacing(3);
        for (const QString& detail : d.details) {
            // The bullet takes the secondary colour, the text the primary. A text bullet: the
            // icon set's circle is a ring, a faint one at this size.
            auto* line = new QHBoxLayout;
            line->setSpacing(6);
            auto* bullet = new QLabel(QStringLiteral("•"), content);
            Palette::tint(*bullet, Palette::secondary(*content));
            line->addWidget(bullet, 0, Qt::AlignTop);
            auto* text = new QLabel(detail, content);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            line->addWidget(text, 1);
            details->addLayout(line);
        }
        col->addLayout(details);
    }
    if (d.risk != SchemaDifference::Risk::none) {
        const QString fallback =
            d.risk == SchemaDifference::Risk::mayFail
                ? QStringLiteral("Can fail on the data that’s there (rows that don’t fit the new "
                                 "definition).")
                : QStringLiteral("Loses data: left out of the migration unless you include it.");
        QWidget* risk =
            tintedSymbolRow(CompareStyle::riskSymbol(d.risk), CompareStyle::riskColour(d.risk),
                            d.riskReason.value_or(fallback), content);
        risk->setObjectName(QStringLiteral("risk"));
        col->addWidget(risk);
    }
    for (const QString& note : d.notes) {
        col->addWidget(
            tintedSymbolRow(QStringLiteral("hand.raised"), Palette::orange(), note, content));
    }
    // One text is enough: the column of the other then reads "Not there".
    if (d.source || d.target) {
        col->addWidget(new SideBySide({m_model->matchedName(), d.source},
                                      {m_model->changedName(), d.target}, content));
    }
    if (!d.statements.isEmpty()) {
        auto* statements = new QVBoxLayout;
        statements->setSpacing(6);
        auto* heading = new QLabel(QStringLiteral("Statements"), content);
        heading->setFont(Typography::scaled(*content, 1.05, QFont::DemiBold));
        statements->addWidget(heading);
        QStringList texts;
        for (const auto& s : d.statements) {
            // Closes each statement with a semicolon, so the SQL is expected to come without one:
            // "a" and "b" are shown as "a;" and "b;" on lines of their own.
            texts.append(s.sql + u';');
        }
        auto* box = new RoundedBox(10, 0.5, content);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 10, 10, 10);
        // A statement longer than the pane wraps inside it: cut at the edge, its end was lost.
        auto* sql = new StatementsText(texts.join(u'\n'), box);
        sql->setObjectName(QStringLiteral("statements"));
        sql->setAccessibleName(QStringLiteral("Statements"));
        sql->setFont(Typography::monospaced(11));
        boxLayout->addWidget(sql);
        statements->addWidget(box);
        col->addLayout(statements);
    }
    // Gathers spare height at the bottom when the content is shorter than the pane, instead of
    // spreading it between the sections.
    col->addStretch(1);
    // Comes last, when the layout is complete, so the pane takes over finished content.
    setWidget(content); // deletes the previous content
}

} // namespace velto
