#include "VeltoUI/editor/SQLTextLayout.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace velto {

SQLTextLayout::SQLTextLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {
    m_settle.setInterval(0);
    connect(&m_settle, &QTimer::timeout, this, &SQLTextLayout::settleStep);
}

void SQLTextLayout::setWrapWidth(std::optional<qreal> width) {
    if (width && *width <= 0) {
        return;
    }
    if (width == m_width) {
        return;
    }
    m_width = width;
    if (!m_width) {
        // Qt's layout takes the text back; the view's change of wrap mode lays it all out.
        m_settleFrom = -1;
        m_settle.stop();
        return;
    }
    m_settleFrom = 0;
    m_settle.start();
    requestUpdate();
}

bool SQLTextLayout::isLaidOutForWidth(const QTextBlock& block) const {
    if (!m_width) {
        return true;
    }
    const QTextLayout* layout = block.layout();
    return layout && layout->lineCount() > 0 &&
           std::abs(layout->lineAt(0).width() - (*m_width - 2 * document()->documentMargin())) <
               0.5;
}

bool SQLTextLayout::layOut(const QTextBlock& block) const {
    QTextLayout* layout = block.layout();
    layout->setTextOption(document()->defaultTextOption());
    const qreal margin = document()->documentMargin();
    const qreal lineWidth = *m_width - 2 * margin;
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // As Qt's plain-text layout places its lines, so that both measure a block alike.
        line.setLeadingIncluded(true);
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(margin, y));
        y += line.height();
        if (line.leading() < 0) {
            y += std::ceil(line.leading());
        }
    }
    layout->endLayout();
    const int lines = block.isVisible() ? layout->lineCount() : 0;
    if (block.lineCount() == lines) {
        return false;
    }
    QTextBlock counted = block;
    counted.setLineCount(lines);
    return true;
}

void SQLTextLayout::noteLineCountChange() const {
    // Asked for while the view paints or fits its scroll bar: told again from inside that
    // fitting, it would fit it anew within itself.
    if (m_sizeNoticeDue) {
        return;
    }
    m_sizeNoticeDue = true;
    auto* self = const_cast<SQLTextLayout*>(this);
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->m_sizeNoticeDue = false;
            emit self->documentSizeChanged(self->documentSize());
        },
        Qt::QueuedConnection);
}

QRectF SQLTextLayout::blockBoundingRect(const QTextBlock& block) const {
    if (m_width && block.isValid() && !isLaidOutForWidth(block) && layOut(block)) {
        noteLineCountChange();
    }
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

QSizeF SQLTextLayout::documentSize() const {
    if (!m_width) {
        return QPlainTextDocumentLayout::documentSize();
    }
    return QSizeF(*m_width, document()->lineCount());
}

QRectF SQLTextLayout::frameBoundingRect(QTextFrame* frame) const {
    if (!m_width) {
        return QPlainTextDocumentLayout::frameBoundingRect(frame);
    }
    return QRectF(0, 0, *m_width, qreal(INT_MAX));
}

void SQLTextLayout::documentChanged(int from, int removed, int added) {
    QTextDocument* doc = document();
    const int blocks = doc->blockCount();
    const QTextBlock first = doc->findBlock(from);
    if (m_width && blocks == m_blockCount && first.isValid() &&
        first == doc->findBlock(std::max(0, from + removed + added - 1))) {
        // Within one block (a key, the colours of a line): that block alone.
        if (layOut(first)) {
            emit documentSizeChanged(documentSize());
            requestUpdate();
        } else {
            emit updateBlock(first);
        }
        return;
    }
    m_blockCount = blocks;
    if (m_settleFrom > 0 && first.isValid()) {
        // Blocks moved under the settling: it looks again from the change on.
        m_settleFrom = std::min(m_settleFrom, first.blockNumber());
    }
    QPlainTextDocumentLayout::documentChanged(from, removed, added);
}

void SQLTextLayout::settleStep() {
    if (!m_width || m_settleFrom < 0) {
        m_settleFrom = -1;
        m_settle.stop();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    bool changed = false;
    int looked = 0;
    QTextBlock block = document()->findBlockByNumber(m_settleFrom);
    for (; block.isValid(); block = block.next()) {
        // Blocks of one line stay as they are until asked for: a width seldom makes one
        // line more, and a block laid out for an older width is laid out when it is asked for.
        bool laidOut = false;
        if (block.lineCount() > 1 && !isLaidOutForWidth(block)) {
            changed = layOut(block) || changed;
            laidOut = true;
        }
        ++looked;
        if (looked >= settleStepBlocks || ((laidOut || looked % settleCheckEvery == 0) &&
                                           clock.nsecsElapsed() >= settleStepNanos)) {
            block = block.next();
            break;
        }
    }
    m_settleFrom = block.isValid() ? block.blockNumber() : -1;
    if (m_settleFrom < 0) {
        m_settle.stop();
    }
    if (changed) {
        emit documentSizeChanged(documentSize());
    }
}

} // namespace velto
