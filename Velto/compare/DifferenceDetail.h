#pragma once

// The detail pane of the selected difference: where the object exists and what the
// migration does with it, its details, risk and notes, both definitions side by side with
// the differing lines tinted, and the statements it adds to the migration.

#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <QScrollArea>

#include <memory>
#include <optional>

namespace velto {

class SchemaCompareModel;

/// Two texts in two columns: left lines the edit script inserts tinted green, right lines
/// it removes tinted red; "Not there" for an absent text.
class SideBySide : public QWidget {
    Q_OBJECT
public:
    struct Side {
        QString title;
        std::optional<QString> text;
    };
    SideBySide(Side left, Side right, QWidget* parent = nullptr);

    /// The positions tinted in each column.
    const std::vector<bool>& leftMarks() const { return m_leftMarks; }
    const std::vector<bool>& rightMarks() const { return m_rightMarks; }

private:
    std::vector<bool> m_leftMarks;
    std::vector<bool> m_rightMarks;
};

class DifferenceDetail : public QScrollArea {
    Q_OBJECT
public:
    DifferenceDetail(SchemaDifference difference, std::shared_ptr<SchemaCompareModel> model,
                     QWidget* parent = nullptr);

    const SchemaDifference& difference() const { return m_difference; }
    /// "users · email", or the name alone without a parent.
    static QString qualifiedName(const SchemaDifference& difference);
    /// Where the object exists, in the two sides' names.
    static QString sentence(SchemaDifference::Change change, const QString& matched,
                            const QString& changed);

private:
    void build();

    SchemaDifference m_difference;
    std::shared_ptr<SchemaCompareModel> m_model;
};

} // namespace velto
