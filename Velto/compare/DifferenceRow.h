#pragma once

// One difference in the list: its include checkbox, change symbol, kind and name, first
// detail and risk badge, with all details as its tooltip. The checkbox follows the model's
// included set and changes only this difference's id in it.

#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;

namespace velto {

class SchemaCompareModel;

class DifferenceRow : public QWidget {
    Q_OBJECT
public:
    DifferenceRow(SchemaDifference difference, std::shared_ptr<SchemaCompareModel> model,
                  std::optional<QString> title, QWidget* parent = nullptr);

    const SchemaDifference& difference() const { return m_difference; }
    /// Reads the included set again.
    void refreshIncluded();
    QCheckBox* checkbox() const { return m_check; }

private:
    SchemaDifference m_difference;
    std::shared_ptr<SchemaCompareModel> m_model;
    QCheckBox* m_check = nullptr;
};

} // namespace velto
