// The floor of opening a file: read it whole and split it into lines, nothing else. Prints
// the time from before the open to the last line found.
//
// bench_editor_open_floor FILE

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Sizes one buffer from fstat, fills it, then keeps a string_view per line into it, so the time
// covers the read, one scan and the vector's growth but no copy of any line; main.cpp gives up its
// run on a nonzero exit.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_editor_open_floor FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::string bytes(size_t(info.st_size), '\0');
    size_t done = 0;
    // read may return less than asked, so each turn continues at done; a 0 here means the file
    // ended short of its fstat size and counts as a failure.
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        done += size_t(got);
    }
    close(fd);
    std::vector<std::string_view> lines;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const void* feed = std::memchr(p, '\n', size_t(end - p));
        // A last line without a newline runs to end: "a\nb" gives two lines, and so does "a\nb\n".
        const char* lineEnd = feed ? static_cast<const char*>(feed) : end;
        lines.emplace_back(p, size_t(lineEnd - p));
        p = lineEnd + 1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("result: open_ms %.3f\n", ms);
    std::printf("result: lines %zu\n", lines.size());
    return 0;
}
