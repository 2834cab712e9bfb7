#include "VeltoUI/editor/TextLoad.h"

#include "VeltoUI/editor/SQLSyntaxHighlighter.h"

namespace velto {
namespace {

bool documentKeepsText(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == 0x00A0 || u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1) {
            return false;
        }
    }
    return true;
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

std::shared_ptr<TextLoad> TextLoad::build(const QString& text, SQLDialect dialect,
                                          std::shared_ptr<const std::atomic_bool> cancelled) {
    auto load = std::make_shared<TextLoad>();
    if (cancelled->load()) {
        return load;
    }
    load->statementRanges = SQLSyntaxHighlighter::split(documentText(text), dialect);
    return load;
}

} // namespace velto
