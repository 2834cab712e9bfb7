// One cut of the final answer text: what the streamed cutting is compared with.

#include "Answer.h"

#include "VeltoCore/assistant/AssistantSegment.h"

#include <cstdio>

int main() {
    const QString text = bench_assistant::answer();
    const double start = bench_assistant::threadSeconds();
    const QList<velto::AssistantSegment> segments = velto::AssistantSegment::parse(text);
    const double seconds = bench_assistant::threadSeconds() - start;
    std::printf("result: segments %lld\nresult: parse_ms %.4f\n", (long long)segments.size(),
                seconds * 1000);
    return 0;
}
