#include "Velto/compare/DifferenceDetail.h"

#include "Velto/compare/CompareStyle.h"
#include "Velto/compare/LineDiff.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/grid/GridColors.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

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
        QColor fill = GridColors::quaternaryLabel(palette());
        fill.setAlphaF(fill.alphaF() * m_opacity);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.fillPath(path, fill);
    }

private:
    qreal m_radius;
    qreal m_opacity;
};

/// The lines of one column: each coloured as SQL in the monospaced caption font, keywords
/// semibold, tinted where marked; the whole text selectable, sized to its content.
class LinesView : public QTextEdit {
public:
    LinesView(const QStringList& lines, const std::vector<bool>& marks, const QColor& mark,
              QWidget* parent)
        : QTextEdit(parent) {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::NoWrap);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("background: transparent"));
        QTextDocument* doc = document();
        doc->setDocumentMargin(0);
        doc->setUndoRedoEnabled(false);
        const QFont regular = CompareStyle::mono(10);
        QFont bold = CompareStyle::mono(10, QFont::DemiBold);
        QColor tint = mark;
        tint.setAlphaF(0.16);
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QTextBlockFormat block;
            block.setTopMargin(1);
            block.setBottomMargin(1);
            block.setLeftMargin(8);
            block.setRightMargin(8);
            if (marks[size_t(i)]) {
                block.setBackground(tint);
            }
            if (i == 0) {
                cursor.setBlockFormat(block);
            } else {
                cursor.insertBlock(block);
            }
            // A single space keeps an empty line's height.
            const QString text = lines[i].isEmpty() ? QStringLiteral(" ") : lines[i];
            QTextCharFormat plain;
            plain.setFont(regular);
            qsizetype at = 0;
            for (const auto& range : SQLHighlighter::formats(text, SQLDialect::postgres)) {
                if (range.start > at) {
                    cursor.insertText(text.mid(at, range.start - at), plain);
                }
                QTextCharFormat coloured = plain;
                if (range.format.hasProperty(QTextFormat::ForegroundBrush)) {
                    coloured.setForeground(range.format.foreground());
                }
                if (range.format.hasProperty(QTextFormat::FontWeight)) {
                    coloured.setFont(bold);
                }
                cursor.insertText(text.mid(range.start, range.length), coloured);
                at = range.start + range.length;
            }
            if (at < text.size()) {
                cursor.insertText(text.mid(at), plain);
            }
        }
        cursor.endEditBlock();
        // A tint spans the column: the text is laid out as wide as the column, or as its
        // longest line when that is wider.
        m_ideal = int(std::ceil(doc->idealWidth()));
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(m_ideal);
    }
    QSize sizeHint() const override { return {200, int(document()->size().height()) + 2}; }
    QSize minimumSizeHint() const override { return {80, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        setLineWrapColumnOrWidth(std::max(viewport()->width(), m_ideal));
        QTextEdit::resizeEvent(event);
    }

private:
    int m_ideal = 0;
};

QWidget* column(const SideBySide::Side& side, const std::vector<bool>& marks, const QColor& mark,
                QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel(side.title, box);
    title->setTextFormat(Qt::PlainText);
    title->setFont(CompareStyle::font(*box, 0.85, QFont::DemiBold));
    CompareStyle::tint(*title, CompareStyle::secondary(*box));
    layout->addWidget(title);
    auto* body = new RoundedBox(8, 0.4, box);
    auto* bodyLayout = new QVBoxLayout(body);
    if (side.text) {
        bodyLayout->setContentsMargins(0, 6, 0, 6);
        auto* lines = new LinesView(LineDiff::lines(side.text), marks, mark, body);
        lines->setFixedHeight(lines->sizeHint().height());
        bodyLayout->addWidget(lines);
    } else {
        bodyLayout->setContentsMargins(10, 10, 10, 10);
        auto* absent = new QLabel(QStringLiteral("Not there"), body);
        QFont italic = absent->font();
        italic.setItalic(true);
        absent->setFont(italic);
        CompareStyle::tint(*absent, CompareStyle::tertiary(*box));
        bodyLayout->addWidget(absent);
    }
    layout->addWidget(body);
    layout->addStretch(1);
    return box;
}

} // namespace

SideBySide::SideBySide(Side left, Side right, QWidget* parent) : QWidget(parent) {
    const QStringList leftLines = LineDiff::lines(left.text);
    const QStringList rightLines = LineDiff::lines(right.text);
    auto marks = LineDiff::compare(leftLines, rightLines);
    m_leftMarks = std::move(marks.left);
    m_rightMarks = std::move(marks.right);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(column(left, m_leftMarks, SystemColor::green(), this), 1, Qt::AlignTop);
    row->addWidget(column(right, m_rightMarks, SystemColor::red(), this), 1, Qt::AlignTop);
}

QString DifferenceDetail::qualifiedName(const SchemaDifference& d) {
    return d.parent ? *d.parent + QStringLiteral(" · ") + d.name : d.name;
}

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
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    build();
    connect(m_model.get(), &SchemaCompareModel::reversedChanged, this, &DifferenceDetail::build);
    connect(m_model.get(), &SchemaCompareModel::otherNameChanged, this, &DifferenceDetail::build);
}

void DifferenceDetail::build() {
    const SchemaDifference& d = m_difference;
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
    CompareStyle::tint(*kind, CompareStyle::secondary(*content));
    line->addWidget(kind);
    auto* name = new QLabel(qualifiedName(d), content);
    name->setObjectName(QStringLiteral("qualifiedName"));
    name->setTextFormat(Qt::PlainText);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setFont(CompareStyle::font(*content, 1.25, QFont::DemiBold));
    line->addWidget(name);
    line->addStretch(1);
    header->addLayout(line);
    auto* where =
        new QLabel(sentence(d.change, m_model->matchedName(), m_model->changedName()), content);
    where->setObjectName(QStringLiteral("sentence"));
    where->setTextFormat(Qt::PlainText);
    CompareStyle::tint(*where, CompareStyle::secondary(*content));
    header->addWidget(where);
    col->addLayout(header);

    if (!d.details.isEmpty()) {
        auto* details = new QVBoxLayout;
        details->setSpacing(3);
        for (const QString& detail : d.details) {
            details->addWidget(CompareStyle::symbolLabel(QStringLiteral("circle.fill"),
                                                         CompareStyle::secondary(*content), detail,
                                                         content, 5));
        }
        // The bullet takes the secondary colour, the text the primary.
        for (int i = 0; i < details->count(); ++i) {
            if (auto* text = details->itemAt(i)->widget()->findChild<QLabel*>("text")) {
                text->setPalette(content->palette());
            }
        }
        col->addLayout(details);
    }
    if (d.risk != SchemaDifference::Risk::none) {
        const QString fallback =
            d.risk == SchemaDifference::Risk::mayFail
                ? QStringLiteral("Can fail on the data that’s there (rows that don’t fit the new "
                                 "definition).")
                : QStringLiteral("Loses data: left out of the migration unless you include it.");
        auto* risk = CompareStyle::symbolLabel(CompareStyle::riskSymbol(d.risk),
                                               CompareStyle::riskColour(d.risk),
                                               d.riskReason.value_or(fallback), content);
        risk->setObjectName(QStringLiteral("risk"));
        col->addWidget(risk);
    }
    for (const QString& note : d.notes) {
        col->addWidget(CompareStyle::symbolLabel(QStringLiteral("hand.raised"),
                                                 SystemColor::orange(), note, content));
    }
    if (d.source || d.target) {
        col->addWidget(new SideBySide({m_model->matchedName(), d.source},
                                      {m_model->changedName(), d.target}, content));
    }
    if (!d.statements.isEmpty()) {
        auto* statements = new QVBoxLayout;
        statements->setSpacing(6);
        auto* heading = new QLabel(QStringLiteral("Statements"), content);
        heading->setFont(CompareStyle::font(*content, 1.05, QFont::DemiBold));
        statements->addWidget(heading);
        QStringList texts;
        for (const auto& s : d.statements) {
            texts.append(s.sql + u';');
        }
        auto* box = new RoundedBox(10, 0.5, content);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 10, 10, 10);
        auto* sql = new QLabel(CompareStyle::highlightedHtml(texts.join(u'\n')), box);
        sql->setObjectName(QStringLiteral("statements"));
        sql->setTextFormat(Qt::RichText);
        sql->setTextInteractionFlags(Qt::TextSelectableByMouse);
        sql->setFont(CompareStyle::mono(11));
        boxLayout->addWidget(sql);
        statements->addWidget(box);
        col->addLayout(statements);
    }
    col->addStretch(1);
    setWidget(content); // deletes the previous content
}

} // namespace velto
