/*
 * Turns the model's relation and the session's current catalog into a column of titled blocks,
 * with a single note when none of them applies. The constructor ties refresh() to the model's and
 * the session's change signals and runs it once. Each run drops the old body widget and builds a
 * new one, so no widget is updated in place. The titles and line texts are gathered in the same
 * pass as the widgets, which keeps both lists in step with what is on screen.
 */
#include "Velto/structure/DetailsSection.h"

#include "Velto/structure/StructureBlocks.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/workspace/WorkspaceModel.h"

#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/tags/Tag.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// The tint is worked out from the parent's palette at the moment of the call and then stays with
// the label.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    Palette::tint(*label, Palette::secondary(parent->palette()));
    return label;
}

// A flat button rather than a rich-text link: the caller connects clicked to a closure, so no
// target has to be written into the text and parsed back.
QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* link = new QPushButton(title, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(Typography::monospaced(*parent, 0.95));
    Palette::tint(*link, Palette::accent(parent->palette()));
    return link;
}

} // namespace

// The layout must exist before refresh() runs, as each rebuild adds its body to m_column.
DetailsSection::DetailsSection(StructureModel& model, WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), m_model(&model), m_workspace(&workspace) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 16, 20, 20);
    connect(&model, &StructureModel::changed, this, &DetailsSection::refresh);
    connect(model.session().get(), &DatabaseSession::catalogChanged, this,
            &DetailsSection::refresh);
    refresh();
}

void DetailsSection::refresh() {
    if (!m_model) {
        return;
    }
    // A link inside the old body may be what led here, so the body is deleted later, once control
    // is back in the event loop. Until then it still exists, which is why it is first taken out of
    // the layout and hidden: otherwise the old and the new body would show together.
    if (m_body) {
        m_column->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_parts.clear();
    m_lines.clear();
    m_body = new QWidget(this);
    auto* parts = new QVBoxLayout(m_body);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(24);
    m_column->addWidget(m_body);

    const CatalogRelation relation = m_model->relation();
    // Holding the shared pointer keeps this catalog alive to the end of the method, even if the
    // session publishes another one. The iterators and references below point into it.
    const std::shared_ptr<const Catalog> catalog = m_model->session()->catalog();
    QPointer<WorkspaceModel> workspace = m_workspace;
    // Makes the click handler for one link. The handler owns a copy of its target relation, so it
    // doesn't depend on the catalog this pass read, and its weak workspace pointer turns a click
    // after the workspace is gone into nothing.
    auto opener = [workspace](const CatalogRelation& target) {
        return [workspace, target] {
            if (workspace) {
                workspace->openTable(target, true);
            }
        };
    };

    // Referenced by.
    QList<CatalogConstraint> referencing;
    if (catalog) {
        referencing = catalog->referencingConstraints(relation.oid);
        // Ordered by oid, so the lines keep their places from one rebuild to the next whatever
        // order the catalog gives.
        std::sort(
            referencing.begin(), referencing.end(),
            [](const CatalogConstraint& a, const CatalogConstraint& b) { return a.oid < b.oid; });
    }
    if (!referencing.isEmpty()) {
        auto* lines = new QWidget();
        auto* column = new QVBoxLayout(lines);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        for (const CatalogConstraint& constraint : std::as_const(referencing)) {
            auto* line = new QWidget(lines);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            QString text;
            const auto source = catalog->relations.constFind(constraint.relationOID);
            // When the catalog has no relation for the constraint's oid there is nothing to open:
            // the line then has no link and starts at the bracket.
            if (source != catalog->relations.constEnd()) {
                auto* link = linkButton(quotedName(*source), line);
                connect(link, &QPushButton::clicked, line, opener(*source));
                row->addWidget(link);
                text = quotedName(*source) + QLatin1Char(' ');
            }
            QStringList names;
            // The constraint holds column numbers, which are looked up in the referencing table,
            // not in the relation on show. A number the catalog has no column for is left out of
            // the list.
            for (qint16 number : constraint.columns) {
                if (const std::optional<CatalogColumn> column =
                        catalog->column(constraint.relationOID, number)) {
                    names.append(column->name);
                }
            }
            // For columns named customer_id and region and a constraint named orders_fk this gives
            // "(customer_id, region)  →  orders_fk".
            const QString rest = QStringLiteral("(") + names.join(QStringLiteral(", ")) +
                                 QString::fromUtf8(")  →  ") + constraint.name;
            auto* label = new QLabel(rest, line);
            label->setFont(Typography::monospaced(*this, 0.95));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->addWidget(label);
            row->addStretch(1);
            column->addWidget(line);
            // Link and label are two widgets but one line to the reader, so their texts are
            // recorded as one entry, with a space between them.
            m_lines.append(text + rest);
        }
        parts->addWidget(new StructureSection(QStringLiteral("Referenced by"),
                                              int(referencing.size()), lines, m_body));
        m_parts.append(QStringLiteral("Referenced by"));
    }

    // Row-level security policies.
    const QList<CatalogPolicy> policies =
        catalog ? catalog->policies.value(relation.oid) : QList<CatalogPolicy>();
    // An oid without an entry yields an empty list from value(), so a missing catalog and a
    // relation without policies both skip this block.
    if (!policies.isEmpty()) {
        auto* lines = new QWidget();
        auto* column = new QVBoxLayout(lines);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        for (const CatalogPolicy& policy : policies) {
            auto* header = new QWidget(lines);
            auto* row = new QHBoxLayout(header);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            auto* name = new QLabel(policy.name, header);
            name->setFont(Typography::monospaced(*this, 1.0, QFont::Medium));
            row->addWidget(name);
            row->addWidget(new Tag(policy.command, QColor(142, 142, 147), header));
            row->addWidget(new Tag(policy.permissive ? QStringLiteral("PERMISSIVE")
                                                     : QStringLiteral("RESTRICTIVE"),
                                   QColor(142, 142, 147), header));
            row->addWidget(secondaryLabel(
                QStringLiteral("to ") + policy.roles.join(QStringLiteral(", ")), header));
            row->addStretch(1);
            column->addWidget(header);
            m_lines.append(policy.name);
            // Adds one expression of the policy, or nothing when the policy lacks it. The prefix
            // opens the bracket and this closes it: "USING (" with the text "owner = 1" shows as
            // "USING (owner = 1)". It captures the loop's locals by reference, so it may not
            // outlive this turn of the loop.
            auto expression = [&](const QString& prefix, const std::optional<QString>& text) {
                if (!text) {
                    return;
                }
                auto* label = secondaryLabel(prefix + *text + QStringLiteral(")"), lines);
                label->setFont(Typography::monospaced(*this, 0.95));
                label->setWordWrap(true);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                column->addWidget(label);
                m_lines.append(label->text());
            };
            expression(QStringLiteral("USING ("), policy.using_);
            expression(QStringLiteral("WITH CHECK ("), policy.withCheck);
        }
        parts->addWidget(new StructureSection(QStringLiteral("Row-level security policies"),
                                              int(policies.size()), lines, m_body));
        m_parts.append(QStringLiteral("Row-level security policies"));
    }

    // Partitions.
    const bool partitioned = relation.kind == RelationKind::partitionedTable;
    // Unlike the two blocks above, this one depends on the kind of relation and not on what is
    // found: a partitioned table without partitions still gets the block, with a count of 0.
    if (partitioned) {
        QList<CatalogRelation> partitions;
        if (catalog) {
            for (const CatalogRelation& candidate : catalog->relations) {
                // Matches direct children alone. A partition that is itself partitioned is listed
                // here, but its own partitions have it as their parent and so don't appear.
                if (candidate.isPartition && candidate.parentOID == relation.oid) {
                    partitions.append(candidate);
                }
            }
            // Names compare character by character, so "p10" comes before "p2".
            std::sort(
                partitions.begin(), partitions.end(),
                [](const CatalogRelation& a, const CatalogRelation& b) { return a.name < b.name; });
        }
        auto* lines = new QWidget();
        lines->setMinimumWidth(360);
        auto* column = new QVBoxLayout(lines);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        for (const CatalogRelation& partition : std::as_const(partitions)) {
            auto* line = new QWidget(lines);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            auto* link = linkButton(partition.name, line);
            connect(link, &QPushButton::clicked, line, opener(partition));
            row->addWidget(link);
            row->addStretch(1);
            QString text = partition.name;
            // An unknown estimate adds nothing to the line. A known one is grouped by the default
            // locale: 12500 reads "~12,500 rows" in US English.
            if (partition.estimatedRows) {
                const QString estimate = QStringLiteral("~") +
                                         QLocale().toString(*partition.estimatedRows) +
                                         QStringLiteral(" rows");
                row->addWidget(secondaryLabel(estimate, line));
                text += QLatin1Char(' ') + estimate;
            }
            column->addWidget(line);
            m_lines.append(text);
        }
        parts->addWidget(new StructureSection(QStringLiteral("Partitions"), int(partitions.size()),
                                              lines, m_body));
        m_parts.append(QStringLiteral("Partitions"));
    }

    // The note when nothing else applies.
    if (referencing.isEmpty() && policies.isEmpty() && !partitioned &&
        relation.dialect != SQLDialect::mongodb) {
        // The wording names row-level security for Postgres alone. A MongoDB relation never gets
        // here, so with no block to show its page stays empty.
        const QString note =
            relation.dialect == SQLDialect::postgres
                ? QStringLiteral("No other tables reference this one, and it has no row-level "
                                 "security policies.")
                : QStringLiteral("No other tables reference this one.");
        parts->addWidget(secondaryLabel(note, m_body));
        m_parts.append(note);
    }
    // The stretch takes the spare height, so the blocks stay at the top at their own size.
    parts->addStretch(1);
    // A child made after its parent is on screen starts hidden, which is the case on each rebuild
    // after the first.
    m_body->show();
}

} // namespace velto
