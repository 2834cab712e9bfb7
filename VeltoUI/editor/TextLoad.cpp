/*
 * Works through a text in up to three stages, publishing each as a new object: the last one is
 * copied before more is added, because a result already handed out may be in use on another
 * thread.
 */
#include "VeltoUI/editor/TextLoad.h"

#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"

namespace velto {

void TextLoad::build(QPromise<std::shared_ptr<const TextLoad>>& promise, const QString& text,
                     SQLDialect dialect, std::shared_ptr<const std::atomic_bool> cancelled) {
    if (cancelled->load()) {
        return;
    }
    // The text first: the view hands it out while it loads.
    auto load = std::make_shared<TextLoad>();
    load->text = text;
    promise.addResult(std::shared_ptr<const TextLoad>(load));
    load = std::make_shared<TextLoad>(*load);
    load->stage = Stage::scan;
    load->lines = text.count(u'\n') + 1;
    load->longLine = SQLTextView::hasLongLine(text);
    promise.addResult(std::shared_ptr<const TextLoad>(load));
    // A long line makes the scan the last result, so whoever reads the results must not count on a
    // third.
    if (load->longLine || cancelled->load()) {
        return;
    }
    load = std::make_shared<TextLoad>(*load);
    load->stage = Stage::split;
    load->statementRanges = SQLSyntaxHighlighter::split(load->text, dialect);
    promise.addResult(std::shared_ptr<const TextLoad>(std::move(load)));
}

} // namespace velto
