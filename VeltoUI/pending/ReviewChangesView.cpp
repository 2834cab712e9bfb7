#include "VeltoUI/pending/ReviewChangesView.h"

#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/pending/PendingStyle.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace velto {

namespace {

// The highlight as each block's layout formats, the way QSyntaxHighlighter applies them.
// Merging them through a cursor split the document once per token: a thousand statements
// took many frames. `ranges` are sorted and do not overlap.
void highlight(QTextDocument& document, const QList<QTextLayout::FormatRange>& ranges) {
    qsizetype next = 0; // the first range not yet wholly applied
    QList<QTextLayout::FormatRange> inBlock;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int start = block.position();
        const int end = start + block.length();
        inBlock.clear();
        for (qsizetype i = next; i < ranges.size() && ranges[i].start < end; ++i) {
            const int from = std::max(ranges[i].start, start);
            const int to = std::min(ranges[i].start + ranges[i].length, end);
            if (to > from) {
                inBlock.append({from - start, to - from, ranges[i].format});
            }
        }
        while (next < ranges.size() && ranges[next].start + ranges[next].length <= end) {
            ++next;
        }
        if (!inBlock.isEmpty()) {
            block.layout()->setFormats(inBlock);
        }
    }
    document.markContentsDirty(0, document.characterCount());
}

// Texts up to this many characters are coloured before the sheet shows; longer ones are
// lexed off the main thread and coloured when that is done.
constexpr qsizetype kColouredAtOnce = 20000;

// Each refresh makes a new view that shows one text for good, so the colours lexed for it
// fit it; a view replaced meanwhile is gone and its colours are dropped.
void colour(QPlainTextEdit* view, const QString& text, SQLDialect dialect) {
    if (text.size() <= kColouredAtOnce) {
        highlight(*view->document(), SQLHighlighter::formats(text, dialect));
        return;
    }
    QPointer<QPlainTextEdit> target(view);
    QtConcurrent::run([text, dialect] {
        return SQLHighlighter::formats(text, dialect);
    }).then(mainThreadContext(), [target](const QList<QTextLayout::FormatRange>& ranges) {
        if (target) {
            highlight(*target->document(), ranges);
        }
    });
}

// The review text's look, the same whether its document is made here or off the main thread.
QFont reviewFont() {
    return Typography::monospaced(QFont());
}
constexpr qreal kReviewMargin = 18;

} // namespace

// A review text's coloured document, made off the main thread and handed to the main
// thread's view; one that is never taken is deleted there.
struct ReviewChangesView::Document {
    QTextDocument* document = nullptr;
    ~Document() {
        if (document) {
            document->deleteLater();
        }
    }
};

namespace {

// Filling and colouring a thousand statements' text in one step held the main thread for
// frames; a document nobody shows yet can be made on any thread.
std::shared_ptr<ReviewChangesView::Document> makeDocument(const QString& text, SQLDialect dialect,
                                                          const QFont& font, QThread* mainThread) {
    auto* document = new QTextDocument;
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    document->setDocumentMargin(kReviewMargin);
    document->setPlainText(text);
    highlight(*document, SQLHighlighter::formats(text, dialect));
    document->moveToThread(mainThread);
    auto made = std::make_shared<ReviewChangesView::Document>();
    made->document = document;
    return made;
}

} // namespace

namespace {} // namespace

ReviewChangesView::ReviewChangesView(std::shared_ptr<PendingEditsModel> model,
                                     std::function<void()> commit, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)), m_commit(std::move(commit)) {
    setWindowTitle(QStringLiteral("Review Changes"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 360);
    resize(760, 480);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(18, 18, 18, 18);
    headerColumn->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Review Changes"), header);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerColumn->addWidget(title);
    m_subtitle = new QLabel(header);
    m_subtitle->setTextFormat(Qt::PlainText);
    // Never cut short: it wraps over as many lines as it needs.
    m_subtitle->setWordWrap(true);
    Palette::tint(*m_subtitle, Palette::secondary(*this));
    headerColumn->addWidget(m_subtitle);
    // The last commit's failure in full: the bar may show only its first lines.
    m_failure = new QLabel(header);
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setWordWrap(true);
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Palette::tint(*m_failure, PendingStyle::red());
    headerColumn->addWidget(m_failure);
    m_blocked = new QLabel(header);
    m_blocked->setObjectName(QStringLiteral("reviewBlocked"));
    m_blocked->setTextFormat(Qt::PlainText);
    m_blocked->setWordWrap(true);
    Palette::tint(*m_blocked, PendingStyle::red());
    m_blocked->hide();
    headerColumn->addWidget(m_blocked);
    m_layout->addWidget(header);
    m_layout->addWidget(divider(this));

    connect(m_model.get(), &PendingEditsModel::pendingEditsChanged, this, [this] {
        // A closed sheet shows nothing: rebuilding it for the commit it started only
        // held the main thread up.
        if (!m_closed) {
            refresh();
        }
    });
    // However the sheet closes, the presentation flag goes back.
    connect(this, &QDialog::finished, this, [this] {
        m_closed = true;
        m_model->setShowReview(false);
    });
    refresh();
}

ReviewChangesView::~ReviewChangesView() = default;

ReviewChangesView* ReviewChangesView::present(std::shared_ptr<PendingEditsModel> model,
                                              std::function<void()> commit, QWidget* parent) {
    auto* view = new ReviewChangesView(std::move(model), std::move(commit), parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->open();
    return view;
}

QString ReviewChangesView::subtitle() const {
    return m_subtitle->text();
}

QString ReviewChangesView::blockedText() const {
    return m_blocked->isHidden() ? QString() : m_blocked->text();
}

QString ReviewChangesView::failureText() const {
    return m_failure->isHidden() ? QString() : m_failure->text();
}

void ReviewChangesView::refresh() {
    const DatabaseEngine engine = m_model->engine();
    const CommitFraming indicator = m_model->transactionIndicator();
    m_subtitle->setText(
        PendingTexts::reviewSubtitle(m_model->isAtomic(), indicator, m_model->commitNote()));
    const std::optional<CommitFailure> failure = m_model->commitFailure();
    m_failure->setText(failure ? PendingTexts::failureText(*failure, engine) : QString());
    m_failure->setVisible(failure.has_value());

    const int64_t generation = ++m_generation;
    const QStringList before = m_model->preTransactionStatements();
    const QStringList after = m_model->postCommitStatements();
    const QStringList finally = m_model->finalStatements();
    const bool atomic = m_model->isAtomic();
    const SQLDialect dialect = engine.dialect();
    // Statements and text alike: a thousand of them held the main thread for frames.
    const auto build = [before, after, finally, atomic, indicator,
                        dialect](std::function<PendingEditsModel::Review()> statementsOf) {
        Built built{statementsOf(), {}, {}};
        if (const auto* statements = std::get_if<QList<ChangeStatement>>(&built.statements)) {
            built.review = PendingTexts::reviewText(before, *statements, after, finally, atomic,
                                                    indicator, dialect);
        }
        return built;
    };
    if (m_model->changeCount() <= kBuiltAtOnce) {
        showBuilt(build([this] { return m_model->reviewStatements(); }));
        return;
    }
    const auto buildWithDocument = [build, dialect, font = reviewFont(), mainThread = thread()](
                                       std::function<PendingEditsModel::Review()> statementsOf) {
        Built built = build(std::move(statementsOf));
        if (std::holds_alternative<QList<ChangeStatement>>(built.statements)) {
            built.document = makeDocument(built.review.text, dialect, font, mainThread);
        }
        return built;
    };
    // Until the text comes: no text, nothing to copy or commit, and Cancel.
    m_text.clear();
    m_error.clear();
    QVBoxLayout* body = newBody();
    body->addStretch(1);
    body->addWidget(divider(m_body));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_body);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_cancel);
    body->addLayout(footer);
    showBody();
    QPointer<ReviewChangesView> self(this);
    QtConcurrent::run(buildWithDocument, m_model->reviewBuilder())
        .then(mainThreadContext(), [self, generation](const Built& built) {
            // Only the newest refresh's build shows; a closed sheet shows nothing.
            if (self && !self->m_closed && generation == self->m_generation) {
                self->showBuilt(built);
            }
        });
}

QVBoxLayout* ReviewChangesView::newBody() {
    if (m_body) {
        // Later: the old body may hold the button whose click led here.
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_copy = m_cancel = m_commitButton = m_close = nullptr;
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_layout->addWidget(m_body, 1);
    return body;
}

void ReviewChangesView::showBuilt(const Built& built) {
    const DatabaseEngine engine = m_model->engine();
    const CommitFraming indicator = m_model->transactionIndicator();
    QVBoxLayout* body = newBody();
    if (const ChangeSetError* error = std::get_if<ChangeSetError>(&built.statements)) {
        m_text.clear();
        m_error = error->description();
        auto* empty = new QWidget(m_body);
        empty->setMinimumHeight(200);
        auto* column = new QVBoxLayout(empty);
        column->setSpacing(8);
        column->addStretch(1);
        auto* symbol = new QLabel(empty);
        PendingStyle::setSymbol(*symbol, QStringLiteral("exclamationmark.triangle"),
                                PendingStyle::red(), 2.6);
        symbol->setAlignment(Qt::AlignCenter);
        column->addWidget(symbol);
        auto* title = new QLabel(QStringLiteral("These changes can’t be saved"), empty);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        auto* message = new QLabel(m_error, empty);
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        Palette::tint(*message, Palette::secondary(*this));
        column->addWidget(message);
        column->addStretch(1);
        body->addWidget(empty, 1);
        auto* row = new QHBoxLayout();
        row->setContentsMargins(16, 16, 16, 16);
        row->addStretch(1);
        m_close = new QPushButton(QStringLiteral("Close"), m_body);
        m_close->setDefault(true);
        connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(m_close);
        body->addLayout(row);
        showBody();
        return;
    }

    m_error.clear();
    const PendingTexts::ReviewText& review = built.review;
    m_text = review.text;

    // A plain-text view lays out only what it shows: a commit of thousands of statements
    // opens as fast as one of two.
    auto* text = new QPlainTextEdit(m_body);
    m_textView = text;
    text->setAccessibleName(QStringLiteral("Statements"));
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setFont(reviewFont());
    if (built.document && built.document->document) {
        // Made and coloured off the main thread: the view only takes it over.
        QTextDocument* document = std::exchange(built.document->document, nullptr);
        document->setParent(text);
        text->setDocument(document);
    } else {
        text->document()->setDocumentMargin(kReviewMargin);
        text->setPlainText(m_text);
        colour(text, m_text, engine.dialect());
    }
    body->addWidget(text, 1);
    body->addWidget(divider(m_body));

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(16, 16, 16, 16);
    m_copy = new QPushButton(PendingTexts::copyTitle(engine), m_body);
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_text);
    });
    footer->addWidget(m_copy);
    footer->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_body);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_cancel);
    m_commitButton =
        new QPushButton(PendingTexts::reviewCommitTitle(indicator, review.count), m_body);
    m_commitButton->setDefault(true);
    connect(m_commitButton, &QPushButton::clicked, this, [this] {
        // The sheet closes before the commit starts; progress and failure show in the bar.
        std::function<void()> commit = m_commit;
        accept();
        if (commit) {
            commit();
        }
    });
    footer->addWidget(m_commitButton);
    body->addLayout(footer);
    // Offered only once every value can be sent: the commit would refuse it anyway.
    const std::optional<QString> blocked = m_model->blockingMessage();
    m_commitButton->setEnabled(!blocked);
    m_commitButton->setToolTip(blocked ? *blocked : QString());
    m_blocked->setText(blocked.value_or(QString()));
    m_blocked->setVisible(blocked.has_value());
    showBody();
    // The keys start on the sheet's answer, not in the statements' text.
    (blocked ? m_cancel : m_commitButton)->setFocus(Qt::OtherFocusReason);
}

void ReviewChangesView::showBody() {
    // A new child of a shown dialog stays hidden until shown: Return needs its button. One
    // of a dialog not shown yet shows with it; showing it first polished it on its own, a
    // good part of the sheet's opening.
    if (isVisible()) {
        m_body->show();
    }
}

void ReviewChangesView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The statements' colours are the appearance's of the moment they were coloured.
    if (event->type() == QEvent::PaletteChange && m_textView) {
        colour(m_textView, m_text, m_model->engine().dialect());
    }
}

} // namespace velto
