#include "VeltoUI/editor/TextLoad.h"

#include "VeltoUI/editor/SQLSyntaxHighlighter.h"

#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

namespace velto {
namespace {

constexpr qsizetype sliceSize = 64 * 1024;

// Whether the document keeps the text as it is: it makes paragraphs of "\r" and "\r\n" too,
// and its plain text reads no-break spaces and its own separators otherwise.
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

TextLoad::~TextLoad() {
    if (document) {
        document.release()->deleteLater();
    }
}

std::shared_ptr<TextLoad> TextLoad::build(const QString& text, const Settings& settings,
                                          QThread* home,
                                          std::shared_ptr<const std::atomic_bool> cancelled) {
    auto load = std::make_shared<TextLoad>();
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(settings.font);
    document->setDefaultTextOption(settings.option);
    document->setDocumentMargin(settings.margin);
    QTextCursor cursor(document.get());
    qsizetype from = 0;
    while (from < text.size()) {
        if (cancelled->load()) {
            return std::make_shared<TextLoad>();
        }
        qsizetype to = std::min(text.size(), from + sliceSize);
        if (to < text.size()) {
            // A slice ends after a line feed: a "\r\n" cut in two would make two lines.
            const qsizetype feed = text.lastIndexOf(u'\n', to - 1);
            if (feed >= from) {
                to = feed + 1;
            }
        }
        cursor.insertText(QStringView(text).sliced(from, to - from).toString());
        from = to;
    }
    // The layout comes last: laid in while the text arrives, it would count every line
    // after each slice.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    document->setUndoRedoEnabled(true);
    // The editor clears every line's layout when it takes the document, making the ones
    // missing: made here instead.
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        block.layout();
    }

    // Offsets are the document's, as the view reads them.
    const QString plain = documentKeepsText(text) ? text : document->toPlainText();
    load->lineStarts.reserve(static_cast<size_t>(document->blockCount()));
    load->lineStarts.push_back(0);
    for (qsizetype i = plain.indexOf(u'\n'); i >= 0; i = plain.indexOf(u'\n', i + 1)) {
        load->lineStarts.push_back(i + 1);
    }
    if (cancelled->load()) {
        return std::make_shared<TextLoad>();
    }
    load->statementRanges = SQLSyntaxHighlighter::split(plain, settings.dialect);
    document->moveToThread(home);
    load->document = std::move(document);
    return load;
}

} // namespace velto
