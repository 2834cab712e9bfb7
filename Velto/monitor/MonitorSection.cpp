#include "Velto/monitor/MonitorSection.h"

namespace velto::MonitorSections {

namespace {

constexpr MonitorSection all[] = {MonitorSection::sessions, MonitorSection::locks,
                                  MonitorSection::tables,   MonitorSection::queries,
                                  MonitorSection::health,   MonitorSection::nodes};

} // namespace

QString rawValue(MonitorSection section) {
    switch (section) {
    case MonitorSection::sessions:
        return QStringLiteral("sessions");
    case MonitorSection::locks:
        return QStringLiteral("locks");
    case MonitorSection::tables:
        return QStringLiteral("tables");
    case MonitorSection::queries:
        return QStringLiteral("queries");
    case MonitorSection::health:
        return QStringLiteral("health");
    case MonitorSection::nodes:
        return QStringLiteral("nodes");
    }
    return QString();
}

std::optional<MonitorSection> fromRawValue(const QString& raw) {
    for (MonitorSection section : all) {
        if (rawValue(section) == raw) {
            return section;
        }
    }
    return std::nullopt;
}

QString title(MonitorSection section) {
    switch (section) {
    case MonitorSection::sessions:
        return QStringLiteral("Sessions");
    case MonitorSection::locks:
        return QStringLiteral("Locks");
    case MonitorSection::tables:
        return QStringLiteral("Tables");
    case MonitorSection::queries:
        return QStringLiteral("Queries");
    case MonitorSection::health:
        return QStringLiteral("Health");
    case MonitorSection::nodes:
        return QStringLiteral("Nodes");
    }
    return QString();
}

} // namespace velto::MonitorSections
