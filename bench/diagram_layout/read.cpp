// The catalog's own cost: only reading, from the catalog the model is given, what a diagram
// of the schema cannot do without (each relation's name, its columns' names, types and
// null flags, its constraints' kinds and columns, its foreign keys' names), with no other
// work. Run as the model's build is, first thing after the catalog is made, in a process
// of its own.
//
// Usage: bench_diagram_layout_read TABLES KEYS. Writes "result: read_ms …" (wall) and
// "result: read_cpu_ms …".

#include "SyntheticCatalog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

size_t sumOf(const QString& text) {
    size_t sum = 0;
    for (const QChar c : text) {
        sum += c.unicode();
    }
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int keyCount = argc > 2 ? std::atoi(argv[2]) : 30000;
    const auto catalog = synthetic::makeCatalog(n, synthetic::keys(n, keyCount));
    const QString schema = QStringLiteral("public");

    const double cpuStart = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    size_t sum = 0;
    for (auto it = catalog->relations.constBegin(); it != catalog->relations.constEnd(); ++it) {
        const auto& r = it.value();
        if (r.schemaName != schema) {
            continue;
        }
        sum += sumOf(r.name);
        const auto columns = catalog->columns.constFind(it.key());
        if (columns != catalog->columns.constEnd()) {
            for (const auto& c : *columns) {
                sum += size_t(c.number) + c.isNotNull + sumOf(c.name) + sumOf(c.typeName);
            }
        }
        const auto constraints = catalog->constraints.constFind(it.key());
        if (constraints != catalog->constraints.constEnd()) {
            for (const auto& c : *constraints) {
                sum += size_t(c.kind) + c.referencedRelationOID.value_or(0);
                if (c.kind == velto::ConstraintKind::foreignKey) {
                    sum += sumOf(c.name); // an edge's name
                }
                for (const qint16 k : c.columns) {
                    sum += size_t(k);
                }
                for (const qint16 k : c.referencedColumns) {
                    sum += size_t(k);
                }
            }
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuMs() - cpuStart;
    std::printf("result: read_ms %.3f\n", ms);
    std::printf("result: read_cpu_ms %.3f\n", cpu);
    std::printf("result: checksum %zu\n", sum);
    return 0;
}
