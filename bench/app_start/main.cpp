// Starts each program on a private Xvfb display, in turn, and times spawn → first top-level
// window mapped and painted (its pixels stop being one colour), and the CPU time its threads
// had used by then. Each program gets a fresh home, configuration and runtime folder, so none
// restores state or hands its start to an earlier instance.
//
// bench_app_start [rounds]

#include "BenchSupport.h"

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

struct Display {
    int number = -1;
    pid_t server = -1;
};

pid_t spawnDetached(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        return -1;
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        usleep(10'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::vector<std::string> baseEnvironment() {
    // Everything that could point a program at the user's own session or state goes.
    static const char* const dropped[] = {
        "DISPLAY=", "WAYLAND_DISPLAY=",         "QT_QPA_PLATFORM=", "HOME=",
        "XDG_",     "DBUS_SESSION_BUS_ADDRESS="};
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (std::none_of(std::begin(dropped), std::end(dropped),
                         [&](const char* d) { return v.rfind(d, 0) == 0; })) {
            out.push_back(v);
        }
    }
    return out;
}

std::optional<Display> startXvfb() {
    for (int n = 90; n < 190; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0) {
            continue;
        }
        Display d{n, spawnDetached({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1920x1200x24",
                                    "-nolisten", "tcp", "-noreset"},
                                   baseEnvironment())};
        if (d.server < 0) {
            return std::nullopt;
        }
        const std::string name = ":" + std::to_string(n);
        for (int i = 0; i < 1000; ++i) {
            xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
            const bool ok = !xcb_connection_has_error(c);
            xcb_disconnect(c);
            if (ok) {
                return d;
            }
            if (waitpid(d.server, nullptr, WNOHANG) == d.server) {
                break; // lost the race for this number; try the next
            }
            usleep(10'000);
        }
        stop(d.server);
    }
    return std::nullopt;
}

// True once the window's pixels hold more than one colour. A sparse sample keeps each poll
// cheap: a painted label, button or list differs from the background somewhere on it.
bool painted(xcb_connection_t* c, xcb_window_t w) {
    auto geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!geo) {
        return false;
    }
    const uint16_t width = geo->width, height = geo->height;
    free(geo);
    auto img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
    if (!img) {
        return false;
    }
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
    const size_t pixels = size_t(xcb_get_image_data_length(img)) / 4;
    bool varied = false;
    for (size_t i = 0; i < pixels && !varied; i += 7) {
        varied = (data[i] & 0xffffff) != (data[0] & 0xffffff);
    }
    free(img);
    return varied;
}

struct Start {
    double mapped = 0;  ///< seconds from spawn to the first top-level window's map
    double painted = 0; ///< … to its first paint
    double cpu = 0;     ///< seconds the program's threads had run by then
};

// The time on a CPU of all the process's threads so far (schedstat, in nanoseconds): unlike
// the wall time it hardly moves with the machine's load.
double cpuSeconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        if (FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1) {
                total += double(ns) / 1e9;
            }
            std::fclose(f);
        }
    }
    return total;
}

// From spawn to the first painted top-level window; nullopt on failure or after 30 s.
std::optional<Start> timeStart(const Display& d, const std::vector<std::string>& args) {
    const std::string name = ":" + std::to_string(d.number);
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    char folder[] = "/tmp/velto-bench-start-XXXXXX";
    if (!mkdtemp(folder)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    const std::string home = folder;
    for (const char* sub : {"/config", "/data", "/cache", "/runtime"}) {
        mkdir((home + sub).c_str(), 0700);
    }
    std::vector<std::string> env = baseEnvironment();
    env.push_back("DISPLAY=" + name);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_CACHE_HOME=" + home + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");

    const auto start = Clock::now();
    const pid_t pid = spawnDetached(args, env);
    std::optional<Start> result;
    xcb_window_t mapped = XCB_NONE;
    double mappedAt = 0;
    const int fd = xcb_get_file_descriptor(c);
    while (pid > 0 && Clock::now() - start < std::chrono::seconds(30)) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 2);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped == XCB_NONE) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!m->override_redirect && m->event == root) {
                    mapped = m->window;
                    mappedAt = std::chrono::duration<double>(Clock::now() - start).count();
                }
            }
            free(e);
        }
        if (xcb_connection_has_error(c) || waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
        if (mapped != XCB_NONE && painted(c, mapped)) {
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            result = Start{mappedAt, at, cpuSeconds(pid)};
            break;
        }
    }
    stop(pid);
    xcb_disconnect(c);
    std::filesystem::remove_all(home);
    return result;
}

bool onPath(const std::string& program) {
    const std::string path = bench::env("PATH");
    size_t from = 0;
    while (from <= path.size()) {
        const size_t colon = path.find(':', from);
        const std::string dir =
            path.substr(from, colon == std::string::npos ? colon : colon - from);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 10));
    if (!onPath("Xvfb")) {
        std::fprintf(stderr, "Xvfb is not installed (scripts/bootstrap installs it)\n");
        return 1;
    }
    const std::string bin = bench::selfDirectory();
    struct Variant {
        const char* name;
        std::vector<std::string> args;
    };
    std::vector<Variant> variants{{"velto", {bin + "/velto"}},
                                  {"qt_floor", {bin + "/bench_app_start_floor"}}};
    const bool peer = onPath("sqlitebrowser");
    if (peer) {
        variants.push_back({"sqlitebrowser", {"sqlitebrowser"}});
    } else {
        std::fprintf(stderr, "sqlitebrowser is not installed: its figures are left out\n");
    }
    const auto display = startXvfb();
    if (!display) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    bench::printLoad("start");
    std::vector<std::vector<double>> times(variants.size()), maps(variants.size()),
        cpus(variants.size());
    std::vector<double> floorRatio, peerRatio;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::optional<double>> t(variants.size());
        for (int v : bench::turnOrder(int(variants.size()), round)) {
            const auto s = timeStart(*display, variants[size_t(v)].args);
            if (s) {
                t[size_t(v)] = s->painted;
                times[size_t(v)].push_back(s->painted);
                maps[size_t(v)].push_back(s->mapped);
                cpus[size_t(v)].push_back(s->cpu);
            } else {
                ++failures;
                std::fprintf(stderr, "%s showed no painted window\n", variants[size_t(v)].name);
            }
        }
        if (t[0] && t[1]) {
            floorRatio.push_back(*t[0] / *t[1]);
        }
        if (peer && t[0] && t[2]) {
            peerRatio.push_back(*t[0] / *t[2]);
        }
    }
    stop(display->server);
    bench::printLoad("end");
    for (size_t v = 0; v < variants.size(); ++v) {
        std::printf("figure: start_%s_median %.3f s\n", variants[v].name, bench::median(times[v]));
        std::printf("figure: start_%s_worst %.3f s\n", variants[v].name, bench::maximum(times[v]));
        std::printf("figure: start_%s_mapped_median %.3f s\n", variants[v].name,
                    bench::median(maps[v]));
        std::printf("figure: start_%s_cpu_median %.3f s\n", variants[v].name,
                    bench::median(cpus[v]));
    }
    std::printf("ratio: start_vs_qt_floor %.3f\n", bench::median(floorRatio));
    if (peer) {
        std::printf("ratio: start_vs_sqlitebrowser %.3f\n", bench::median(peerRatio));
    }
    return failures == 0 ? 0 : 1;
}
