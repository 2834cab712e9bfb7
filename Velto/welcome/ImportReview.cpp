#include "Velto/welcome/ImportReview.h"

#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto {

ImportReview::ImportReview(QList<ImportCandidate> candidates)
    : m_candidates(std::move(candidates)) {
    for (const ImportCandidate& c : std::as_const(m_candidates)) {
        if (!c.duplicateOf) {
            m_chosen.insert(c.profile.id);
        }
    }
}

void ImportReview::setChosen(const QUuid& id, bool chosen) {
    if (chosen) {
        m_chosen.insert(id);
    } else {
        m_chosen.remove(id);
    }
}

void ImportReview::selectAll() {
    for (const ImportCandidate& c : std::as_const(m_candidates)) {
        m_chosen.insert(c.profile.id);
    }
}

void ImportReview::selectNone() {
    m_chosen.clear();
}

QString ImportReview::title() const {
    const auto n = m_candidates.size();
    return QStringLiteral("Import %1 connection").arg(n) +
           (n == 1 ? QString() : QStringLiteral("s"));
}

QString ImportReview::summary() const {
    QStringList parts;
    QSet<QString> sources;
    int duplicates = 0;
    int saved = 0;
    for (const ImportCandidate& c : m_candidates) {
        const auto cut = c.origin.indexOf(QStringLiteral(" line "));
        sources.insert(cut < 0 ? c.origin : c.origin.left(cut));
        if (c.duplicateOf) {
            ++duplicates;
            if (c.duplicateIsSaved) {
                ++saved;
            }
        }
    }
    if (sources.size() == 1) {
        parts << QStringLiteral("From ") + *sources.begin();
    }
    if (saved >= 1) {
        if (saved == m_candidates.size()) {
            parts << (m_candidates.size() == 1
                          ? QStringLiteral("It’s already in your connections")
                          : QStringLiteral("All of them are already in your connections"));
        } else {
            parts << QStringLiteral("%1 already in your connections").arg(saved);
        }
    }
    if (duplicates - saved >= 1) {
        parts << QStringLiteral("%1 listed twice").arg(duplicates - saved);
    }
    return parts.isEmpty() ? QStringLiteral("Pick the ones to add to your connections.")
                           : parts.join(QStringLiteral(" · "));
}

QString ImportReview::importTitle() const {
    return m_chosen.isEmpty() ? QStringLiteral("Import")
                              : QStringLiteral("Import %1").arg(m_chosen.size());
}

QList<ImportCandidate> ImportReview::chosenCandidates() const {
    QList<ImportCandidate> out;
    for (const ImportCandidate& c : m_candidates) {
        if (m_chosen.contains(c.profile.id)) {
            out << c;
        }
    }
    return out;
}

QStringList ImportReview::notes(const ImportCandidate& candidate) {
    QStringList out;
    if (candidate.password) {
        out << QStringLiteral("Password to keyring");
    }
    if (candidate.duplicateOf) {
        out << (candidate.duplicateIsSaved
                    ? QStringLiteral("Already saved as “%1”").arg(*candidate.duplicateOf)
                    : QStringLiteral("Same database as “%1” above").arg(*candidate.duplicateOf));
    }
    return out;
}

// ---- The sheet ----

namespace {

QWidget* rowLabel(const ImportCandidate& candidate, QWidget* parent) {
    auto* label = new QWidget(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(12);
    auto* mark = new QLabel(label);
    mark->setObjectName(QStringLiteral("mark"));
    QFont markFont = mark->font();
    markFont.setPointSizeF(13);
    mark->setFont(markFont);
    mark->setFixedWidth(20);
    row->addWidget(mark);
    auto* tile = new QLabel(label);
    tile->setPixmap(EngineTile::image(candidate.profile.engine(), candidate.profile.color, 30));
    row->addWidget(tile);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    auto* name = new QLabel(candidate.profile.displayName(), label);
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    nameLine->addWidget(name);
    const EnvironmentStyle env =
        environmentStyle(candidate.profile.environment, Palette::secondary(label->palette()));
    if (!env.text.isEmpty()) {
        auto* badge = new BadgeView(label);
        badge->apply(env.text, env.color);
        nameLine->addWidget(badge);
    }
    nameLine->addStretch(1);
    column->addLayout(nameLine);
    auto* subtitle = new QLabel(candidate.profile.subtitle(), label);
    subtitle->setFont(Typography::monospaced(name->font().pointSizeF() - 1.5));
    Palette::tint(*subtitle, Palette::secondary(label->palette()));
    column->addWidget(subtitle);

    auto* third = new QHBoxLayout;
    third->setSpacing(10);
    QFont small = name->font();
    small.setWeight(QFont::Normal);
    small.setPointSizeF(small.pointSizeF() - 2);
    auto addNote = [&](const QString& text, const QColor& color) {
        auto* note = new QLabel(text, label);
        note->setFont(small);
        Palette::tint(*note, color);
        third->addWidget(note);
    };
    addNote(candidate.origin, Palette::tertiary(label->palette()));
    if (candidate.password) {
        addNote(QStringLiteral("Password to keyring"), Palette::tertiary(label->palette()));
    }
    if (candidate.duplicateOf) {
        addNote((candidate.duplicateIsSaved ? QStringLiteral("✓ ") : QStringLiteral("= ")) +
                    ImportReview::notes(candidate).last(),
                Palette::orange());
    }
    third->addStretch(1);
    column->addLayout(third);
    row->addLayout(column, 1);
    return label;
}

} // namespace

ImportReviewSheet::ImportReviewSheet(QList<ImportCandidate> candidates,
                                     std::function<void(QList<ImportCandidate>)> commit,
                                     QWidget* parent)
    : QDialog(parent), m_review(std::move(candidates)), m_commit(std::move(commit)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_review.title());
    setFixedSize(560, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 14);
    headerRow->setSpacing(12);
    auto* tile = new QLabel;
    {
        QPixmap pixmap(QSize(38, 38) * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(displayColor(ConnectionColor::gray));
        p.drawRoundedRect(QRectF(0, 0, 38, 38), 0.27 * 38, 0.27 * 38);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(19, 9), QPointF(19, 23));
        p.drawPolyline(QPolygonF{QPointF(13.5, 17.5), QPointF(19, 23), QPointF(24.5, 17.5)});
        p.drawPolyline(
            QPolygonF{QPointF(10, 21), QPointF(10, 29), QPointF(28, 29), QPointF(28, 21)});
    }
    tile->setAccessibleName(QString());
    headerRow->addWidget(tile);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(m_review.title());
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() + 4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* detail = new QLabel(m_review.summary());
    detail->setObjectName(QStringLiteral("summary"));
    Palette::tint(*detail, Palette::secondary(palette()));
    titles->addWidget(title);
    titles->addWidget(detail);
    headerRow->addLayout(titles, 1);
    layout->addWidget(header);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    // Its rows are the Tab stops (the sheet opens with the keys on the first), and it scrolls
    // to the one with the keys.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(QStringLiteral("Connections"));
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(2);
    for (const ImportCandidate& candidate : m_review.candidates()) {
        auto* button = new QPushButton;
        button->setFlat(true);
        button->setCheckable(true);
        button->setAccessibleName(candidate.profile.displayName());
        auto* inner = new QVBoxLayout(button);
        inner->setContentsMargins(0, 0, 0, 0);
        QWidget* label = rowLabel(candidate, button);
        inner->addWidget(label);
        button->setMinimumHeight(label->sizeHint().height());
        const QUuid id = candidate.profile.id;
        // Toggled, not clicked: a reader's toggle action checks a row without a click.
        connect(button, &QPushButton::toggled, this, [this, id](bool on) {
            if (m_review.isChosen(id) != on) {
                m_review.setChosen(id, on);
                refresh();
            }
        });
        rows->addWidget(button);
        m_rows << button;
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    auto* listBox = new QWidget;
    auto* listMargins = new QVBoxLayout(listBox);
    listMargins->setContentsMargins(20, 0, 20, 0);
    listMargins->addWidget(scroll);
    layout->addWidget(listBox, 1);

    m_footer = new SheetFooter(QString(), SheetFooter::Kind::normal, this);
    m_footer->setContentsMargins(20, 20, 20, 20);
    m_selectAll = new QPushButton(QStringLiteral("Select All"), m_footer);
    m_selectAll->setFlat(true);
    m_selectNone = new QPushButton(QStringLiteral("Select None"), m_footer);
    m_selectNone->setFlat(true);
    m_footer->leading()->addWidget(m_selectAll);
    m_footer->leading()->addWidget(m_selectNone);
    m_import = m_footer->actionButton();
    layout->addWidget(m_footer);
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        m_review.selectAll();
        refresh();
    });
    connect(m_selectNone, &QPushButton::clicked, this, [this] {
        m_review.selectNone();
        refresh();
    });
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::actionTriggered, this, &ImportReviewSheet::importChosen);
    refresh();
    // The review opens on what it reviews: the first row, not Import.
    if (!m_rows.isEmpty()) {
        m_rows.first()->setFocus(Qt::OtherFocusReason);
    }
}

void ImportReviewSheet::refresh() {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const ImportCandidate& candidate = m_review.candidates()[i];
        const bool chosen = m_review.isChosen(candidate.profile.id);
        QPushButton* row = m_rows[i];
        row->setChecked(chosen);
        if (auto* mark = row->findChild<QLabel*>(QStringLiteral("mark"))) {
            mark->setText(chosen ? QStringLiteral("●") : QStringLiteral("○"));
            Palette::tint(*mark, chosen ? palette().color(QPalette::Highlight)
                                        : Palette::secondary(palette()));
        }
        // A repeat that isn't chosen is drawn faded.
        if (candidate.duplicateOf && !chosen) {
            auto* effect = new QGraphicsOpacityEffect(row);
            effect->setOpacity(0.7);
            row->setGraphicsEffect(effect);
        } else {
            row->setGraphicsEffect(nullptr);
        }
    }
    m_selectAll->setEnabled(m_review.canSelectAll());
    m_selectNone->setEnabled(m_review.canSelectNone());
    m_footer->setActionTitle(m_review.importTitle());
    m_footer->setActionEnabled(m_review.canImport());
}

void ImportReviewSheet::importChosen() {
    if (!m_review.canImport()) {
        return;
    }
    const auto commit = std::move(m_commit);
    m_commit = nullptr;
    if (commit) {
        commit(m_review.chosenCandidates());
    }
    accept();
}

} // namespace velto
