#include "VeltoUI/editor/TextLoad.h"

#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velto {
namespace {

bool changesInDocument(char16_t u) {
    return u == u'\r' || u == 0x00A0 || (u | 1) == 0x2029 || (u | 1) == 0xFDD1;
}

bool documentKeepsText(QStringView text) {
    // Eight units at a time: the view hands this text out while it loads, and a unit at a
    // time took 13 ms for 10 MB.
    using Lanes = std::uint16_t __attribute__((vector_size(16)));
    constexpr qsizetype lanes = 8;
    constexpr qsizetype block = 4096;
    const char16_t* units = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i + lanes <= n) {
        Lanes hits{};
        const qsizetype last = std::min(n - lanes, i + block);
        for (; i <= last; i += lanes) {
            Lanes u;
            std::memcpy(&u, units + i, sizeof u);
            const Lanes odd = u | 1;
            hits |= Lanes((u == 0x0D) | (u == 0xA0) | (odd == 0x2029) | (odd == 0xFDD1));
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if (halves[0] | halves[1]) {
            return false;
        }
    }
    return std::none_of(units + i, units + n, changesInDocument);
}

} // namespace

QString TextLoad::documentText(const QString& text) {
    if (documentKeepsText(text)) {
        return text;
    }
    // As QTextCursor::insertText makes lines and QTextDocument::toPlainText reads them.
    QString plain;
    plain.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        switch (u) {
        case u'\r':
            if (i + 1 < n && text[i + 1] == u'\n') {
                ++i;
            }
            plain += u'\n';
            break;
        case 0x2028:
        case 0x2029:
        case 0xFDD0:
        case 0xFDD1:
            plain += u'\n';
            break;
        case 0x00A0:
            plain += u' ';
            break;
        default:
            plain += QChar(u);
        }
    }
    return plain;
}

void TextLoad::build(QPromise<std::shared_ptr<const TextLoad>>& promise, const QString& text,
                     SQLDialect dialect, std::shared_ptr<const std::atomic_bool> cancelled) {
    if (cancelled->load()) {
        return;
    }
    // The text first: the view hands it out while it loads.
    auto load = std::make_shared<TextLoad>();
    load->text = documentText(text);
    promise.addResult(std::shared_ptr<const TextLoad>(load));
    load = std::make_shared<TextLoad>(*load);
    load->stage = Stage::scan;
    load->lines = text.count(u'\n') + 1;
    load->longLine = SQLTextView::hasLongLine(text);
    promise.addResult(std::shared_ptr<const TextLoad>(load));
    if (load->longLine || cancelled->load()) {
        return;
    }
    load = std::make_shared<TextLoad>(*load);
    load->stage = Stage::split;
    load->statementRanges = SQLSyntaxHighlighter::split(load->text, dialect);
    promise.addResult(std::shared_ptr<const TextLoad>(std::move(load)));
}

} // namespace velto
