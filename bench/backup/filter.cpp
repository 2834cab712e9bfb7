// The restore's script filter on its own, as the feed runs it (chunks of 64 KiB, our restrict
// key, the timeout setting taken out of the header), over two scripts of SIZE megabytes
// (first argument, 200 by default; rounds second, 3 by default) made as they are fed, so the
// program holds none of them: one line of SIZE MB (a header comment, which the filter once
// held whole) and a pg_dump script whose line ends are all CRs (one line to psql). For each it
// prints the input's size, the filter's median time and the most it held at once: how far
// the process's peak resident memory rose over what it had before the round (the peak is
// reset through /proc/self/clear_refs). The NUL check that reads a script before psql starts
// is timed over the same bytes.

#include "BenchSupport.h"

#include "VeltoCore/tools/ScriptHeaderFilter.h"
#include "VeltoCore/tools/ScriptNulScan.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using velto::ScriptHeaderFilter;
using velto::ScriptNulScan;

constexpr qsizetype kChunk = 65536;

long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == field) {
            in >> value;
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

// Peak resident memory back to what is resident now; false where the kernel won't.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// A script of `size` bytes: `head`, then `body` over and over, then `tail`.
struct Script {
    QByteArray head;
    QByteArray body;
    QByteArray tail;
    qint64 size = 0;

    // Calls `take` with each chunk in turn.
    void feed(const std::function<void(const QByteArray&)>& take) const {
        const QByteArray cycle = body.repeated(int(kChunk / body.size()) + 2);
        QByteArray chunk;
        qint64 at = 0;
        const qint64 bodyEnd = size - tail.size();
        while (at < size) {
            chunk.clear();
            while (chunk.size() < kChunk && at < size) {
                if (at < head.size()) {
                    const qsizetype n =
                        std::min<qsizetype>(head.size() - at, kChunk - chunk.size());
                    chunk.append(head.constData() + at, n);
                    at += n;
                } else if (at < bodyEnd) {
                    const qsizetype offset = qsizetype((at - head.size()) % body.size());
                    const qsizetype n = qsizetype(std::min<qint64>(
                        {bodyEnd - at, kChunk - chunk.size(), qint64(cycle.size() - offset)}));
                    chunk.append(cycle.constData() + offset, n);
                    at += n;
                } else {
                    const qsizetype from = qsizetype(at - bodyEnd);
                    const qsizetype n =
                        std::min<qsizetype>(tail.size() - from, kChunk - chunk.size());
                    chunk.append(tail.constData() + from, n);
                    at += n;
                }
            }
            take(chunk);
        }
    }
};

struct Round {
    double filterSeconds = 0;
    double peakMB = 0;
    double checkSeconds = 0;
    qint64 out = 0;
};

Round measure(const Script& script) {
    Round round;
    const bool reset = resetPeak();
    const long before = statusKilobytes(reset ? "VmRSS:" : "VmHWM:");
    ScriptHeaderFilter filter;
    filter.restrictKey = ScriptHeaderFilter::randomKey();
    const auto start = std::chrono::steady_clock::now();
    script.feed([&](const QByteArray& chunk) { round.out += filter.process(chunk).size(); });
    round.out += filter.finish().size();
    round.filterSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    round.peakMB = double(statusKilobytes("VmHWM:") - before) / 1024.0;

    ScriptNulScan scan;
    const auto checking = std::chrono::steady_clock::now();
    script.feed([&](const QByteArray& chunk) { scan.feed(chunk.constData(), chunk.size()); });
    round.checkSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - checking).count();
    if (scan.found()) {
        std::fprintf(stderr, "the script has a NUL byte\n");
    }
    return round;
}

} // namespace

int main(int argc, char** argv) {
    const long long megabytes = bench::countArgument(argc, argv, 1, 200);
    const int rounds = int(bench::countArgument(argc, argv, 2, 3));
    const qint64 size = qint64(megabytes) * 1024 * 1024;

    Script line;
    line.head = "-- ";
    line.body = "x";
    line.tail = "\nCREATE TABLE t (id int);\n";
    line.size = size;

    Script crOnly;
    crOnly.head = "--\r-- PostgreSQL database dump\r--\r\r\\restrict K1\r\rSET statement_timeout = "
                  "0;\rSET transaction_timeout = 0;\rSET client_encoding = 'UTF8';\r\r";
    crOnly.body = "INSERT INTO public.t VALUES (1, 'd41d8cd98f00b204e9800998ecf8427e', "
                  "'2024-01-01 00:00:01+00');\r";
    crOnly.tail = "\r\\unrestrict K1\r";
    crOnly.size = size;

    if (!resetPeak()) {
        std::printf("note: /proc/self/clear_refs refused: peaks are over the process's own\n");
    }
    bench::printLoad("start");
    const struct {
        const char* name;
        const Script* script;
    } inputs[] = {{"single_line", &line}, {"cr_only", &crOnly}};
    std::vector<std::vector<Round>> measured(2);
    for (int r = 0; r < rounds; ++r) {
        for (int k : bench::turnOrder(2, r)) {
            measured[size_t(k)].push_back(measure(*inputs[k].script));
        }
    }
    for (size_t k = 0; k < 2; ++k) {
        std::vector<double> times, peaks, checks;
        for (const Round& round : measured[k]) {
            times.push_back(round.filterSeconds);
            peaks.push_back(round.peakMB);
            checks.push_back(round.checkSeconds);
        }
        const char* name = inputs[k].name;
        std::printf("figure: %s_input %.1f MB\n", name, double(size) / 1048576.0);
        std::printf("figure: %s_output %.1f MB\n", name,
                    double(measured[k].front().out) / 1048576.0);
        std::printf("figure: %s_filter_time %.3f s (median of %d)\n", name, bench::median(times),
                    rounds);
        std::printf("figure: %s_filter_throughput %.0f MB/s\n", name,
                    double(size) / 1048576.0 / bench::median(times));
        std::printf("figure: %s_filter_peak %.2f MB (max over %d)\n", name, bench::maximum(peaks),
                    rounds);
        std::printf("figure: %s_nul_check_time %.3f s (median of %d)\n", name,
                    bench::median(checks), rounds);
        std::printf("ratio: %s_filter_peak_over_4MB %.3f\n", name, bench::maximum(peaks) / 4.0);
    }
    bench::printLoad("end");
    return 0;
}
