// Starts each program on a private Xvfb display, in turn, and times spawn → first top-level
// window mapped and painted (its pixels stop being one colour), and the CPU time its threads
// had used by then. Besides velto and a bare Qt window, a window with only the
// welcome window's texts and fonts splits velto's CPU into what those texts cost in Qt and what
// the app adds. Each program gets a fresh home, configuration and runtime folder, so none
// restores state or hands its start to an earlier instance. One more velto variant starts
// with a saved SQLite connection whose query draft is one line of 5 MB (seeded by
// bench_app_start_seed) and opens that database, so its window restores the draft's tab: it
// reports the time to its first painted window, to the painted connection window, and the
// longest wait for a ping answered by velto's main thread from the first map until 2 s after
// that window painted, with what that thread ran and how long it waited for a core inside
// each wait (its schedstat; Stalls.h judges the target on that CPU when the machine is
// loaded).
//
// The peer: sqlitebrowser (DB Browser for SQLite) started with a database file, against velto
// started with the same file on the command line, both in fresh homes on the same display.
// Each is timed from spawn to its window that names the file painted with the table list:
// the last repaint of that window that changes more than a caret's blink does, after which it
// stays so for a second (both windows show the list of tables then; sqlitebrowser fills it
// before its window maps, velto once its catalog has loaded). No pings go to either.
//
// Two more velto variants start with a private session bus whose secrets service takes every
// call and never answers: a saved connection whose password is in the keyring, handed to the
// running app as a file opened from the desktop, and an unsaved connection given with
// VeltoAutoconnect and no password. Each reports the longest wait for a ping answered by the
// main thread until 4 s after the connection's window painted.
//
// bench_app_start [rounds [only-variants-starting-with]]

#include "BenchSupport.h"
#include "Stalls.h"

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

struct Display {
    int number = -1;
    pid_t server = -1;
};

// Pointers into `strings` ended by a null one, as posix_spawn takes them.
std::vector<char*> cStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

pid_t spawnDetached(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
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

// Starts a program with its standard output on a pipe and reads its first line (up to 5 s);
// the pid, or -1 when it didn't start or said nothing.
pid_t spawnReadingLine(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       std::string& line) {
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        return -1;
    }
    line.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        line += c;
    }
    // The pipe stays open in the child; nothing more is read from it.
    close(fds[0]);
    if (line.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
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

// The pixels of a window in one grab, or none when it can't be grabbed (gone, unmapped).
std::optional<std::vector<uint32_t>> grab(xcb_connection_t* c, xcb_window_t w) {
    auto geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!geo) {
        return std::nullopt;
    }
    const uint16_t width = geo->width, height = geo->height;
    free(geo);
    auto img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
    if (!img) {
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
    std::vector<uint32_t> pixels(data, data + size_t(xcb_get_image_data_length(img)) / 4);
    free(img);
    for (uint32_t& p : pixels) {
        p &= 0xffffff;
    }
    return pixels;
}

// A repaint that changes more pixels than this is the window's content changing; a caret's
// blink (a line of 1 to 2 pixels by a text's height) changes fewer.
constexpr size_t kContentChange = 120;
// The window has settled once no content change came for this long.
constexpr auto kSettledAfter = std::chrono::seconds(1);

size_t changedPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) {
        return std::max(a.size(), b.size());
    }
    size_t changed = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        changed += a[i] != b[i] ? 1 : 0;
    }
    return changed;
}

struct Start {
    double mapped = 0;        ///< seconds from spawn to the first top-level window's map
    double painted = 0;       ///< … to its first paint
    double cpu = 0;           ///< seconds the program's threads had run by then
    double titledPainted = 0; ///< … to the paint of the window with the awaited title
    double titledSettled = 0; ///< … to its last content change before it settled (settle)
    double settledCpu = 0;    ///< the program's CPU by then
    bench::Stalls stalls;     ///< the pings' waits, with the main thread's times inside
};

// What a variant waits for beyond the first painted window.
struct Awaited {
    std::string title;         ///< a top-level window whose title holds this, painted; empty: none
    int draftMegabytes = 0;    ///< the home is seeded with a draft of this size first
    bool shortLines = false;   ///< the draft is short lines, not one line
    bool bareDatabase = false; ///< the home is seeded with the database alone
    bool settle = false;       ///< times the titled window's settling, and sends no pings
    int watchSeconds = 2;      ///< pings go on this long after the titled window painted
    /// The program's session bus is a private one whose secrets service takes every call and
    /// never answers (platform/tests/silent-secrets.py), and the home is seeded with a saved
    /// connection of bench.sqlite whose password is in the keyring.
    bool silentKeyring = false;
    /// Once the first window painted and a second passed, the program is started again with
    /// this argument ("{home}" stands for the home), and hands it to the running instance.
    std::string handOver;
    int limitSeconds = 30; ///< the run gives up after this long
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

std::string windowTitle(xcb_connection_t* c, xcb_window_t w, xcb_atom_t utf8Name, xcb_atom_t utf8) {
    for (const auto& [property, type] :
         {std::pair{utf8Name, utf8},
          std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        auto reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
        if (!reply) {
            continue;
        }
        std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                          size_t(xcb_get_property_value_length(reply)));
        free(reply);
        if (!title.empty()) {
            return title;
        }
    }
    return {};
}

// Asks a window's owner for a _NET_WM_PING answer; Qt answers from its main thread, to root.
void sendPing(xcb_connection_t* c, xcb_window_t w, xcb_atom_t protocols, xcb_atom_t ping,
              uint32_t serial) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = protocols;
    event.data.data32[0] = ping;
    event.data.data32[1] = serial;
    event.data.data32[2] = w;
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// The time on a CPU of all the process's threads so far, those that have already ended
// included (the process's CPU clock, in nanoseconds): unlike the wall time it hardly moves
// with the machine's load. Summing the live threads' own clocks would leave out a helper
// thread that ended before the first paint.
double cpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) {
        return 0;
    }
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs a program to its end; true when it exits with 0.
bool runToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const pid_t pid = spawnDetached(args, env);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// From spawn to the first painted top-level window (and to what the variant awaits); nullopt
// on failure or after 30 s. "{home}" in an argument stands for the fresh home folder.
std::optional<Start> timeStart(const Display& d, std::vector<std::string> args,
                               const Awaited& awaited = {}) {
    const std::string name = ":" + std::to_string(d.number);
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Structure events of the root carry the ping answers (Qt sends them with that mask).
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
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
    for (auto& a : args) {
        if (const size_t at = a.find("{home}"); at != std::string::npos) {
            a.replace(at, 6, home);
        }
    }
    std::vector<std::string> seed{bench::selfDirectory() + "/bench_app_start_seed",
                                  home + "/bench.sqlite"};
    if (awaited.silentKeyring) {
        seed.push_back("keyring");
    } else if (!awaited.bareDatabase) {
        seed.push_back(std::to_string(awaited.draftMegabytes));
    }
    if (awaited.shortLines) {
        seed.push_back("lines");
    }
    // The silent keyring's private bus and its service; both end with the run.
    pid_t bus = -1, secrets = -1;
    if (awaited.silentKeyring) {
        std::string address, ready;
        bus = spawnReadingLine({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env,
                               address);
        if (bus > 0) {
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
            secrets = spawnReadingLine(
                {std::string(VELTO_SOURCE_DIR) + "/platform/tests/silent-secrets.py"}, env, ready);
        }
        if (bus <= 0 || secrets <= 0 || ready != "ready") {
            std::fprintf(stderr, "cannot start the silent keyring (dbus-daemon, python3-dbus)\n");
            stop(secrets);
            stop(bus);
            xcb_disconnect(c);
            std::filesystem::remove_all(home);
            return std::nullopt;
        }
    }
    auto stopKeyring = [&] {
        stop(secrets);
        stop(bus);
    };
    if ((awaited.draftMegabytes > 0 || awaited.bareDatabase || awaited.silentKeyring) &&
        !runToEnd(seed, env)) {
        stopKeyring();
        std::fprintf(stderr, "cannot seed the draft\n");
        xcb_disconnect(c);
        std::filesystem::remove_all(home);
        return std::nullopt;
    }
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING"),
                     utf8Name = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
    auto since = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };

    std::string handOver = awaited.handOver;
    if (const size_t at = handOver.find("{home}"); at != std::string::npos) {
        handOver.replace(at, 6, home);
    }
    pid_t second = -1; // the launch that hands its file over
    std::optional<Clock::time_point> firstPaintAt;

    const auto start = Clock::now();
    const pid_t pid = spawnDetached(args, env);
    std::optional<Start> result;
    Start s;
    xcb_window_t mapped = XCB_NONE;
    std::vector<xcb_window_t> others; // later top-level windows, for the awaited title
    xcb_window_t titled = XCB_NONE;
    bool firstPainted = false;
    std::optional<Clock::time_point> settledFrom; // when all that was awaited had painted
    std::vector<uint32_t> lastFrame;              // the titled window's, for settle
    Clock::time_point lastChange;
    uint32_t serial = 0;
    // A plain pair rather than an optional: g++ 12 at -O2 takes the optional's value for unset.
    bool pingSent = false;
    Clock::time_point pingSentAt;
    std::optional<bench::ThreadTimes> pingSentTimes;
    xcb_window_t pingTarget = XCB_NONE;
    // A ping's wait ends: kept with what the main thread ran and waited for inside it, or,
    // when its times can't be read, as if it had run the whole wait.
    auto pingEnded = [&] {
        const double ms = 1000 * since(pingSentAt);
        const auto times = bench::threadTimes(pid, pid);
        s.stalls.add(pingSentTimes && times ? bench::gapBetween(ms, *pingSentTimes, *times)
                                            : bench::Gap{ms, ms, -1});
        pingSent = false;
    };
    const int fd = xcb_get_file_descriptor(c);
    while (pid > 0 && Clock::now() - start < std::chrono::seconds(awaited.limitSeconds)) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 2);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const auto type = e->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!m->override_redirect && m->event == root) {
                    if (mapped == XCB_NONE) {
                        mapped = m->window;
                        s.mapped = since(start);
                    }
                    others.push_back(m->window);
                }
            } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                // Both events begin with the event and window fields.
                auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
                if (u->event == root) {
                    std::erase(others, u->window);
                    if (u->window == titled) {
                        titled = XCB_NONE;
                    }
                    if (u->window == pingTarget && pingSent) {
                        // A gone window answers nothing; its wait so far still counts.
                        pingEnded();
                    }
                }
            } else if (type == XCB_CLIENT_MESSAGE && pingSent) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == protocols && m->data.data32[0] == ping &&
                    m->data.data32[1] == serial) {
                    pingEnded();
                }
            }
            free(e);
        }
        if (xcb_connection_has_error(c) || waitpid(pid, nullptr, WNOHANG) == pid) {
            break;
        }
        if (mapped == XCB_NONE) {
            continue;
        }
        if (awaited.title.empty()) {
            if (painted(c, mapped)) {
                s.painted = since(start);
                s.cpu = cpuSeconds(pid);
                result = s;
                break;
            }
            continue;
        }
        // The awaited variant keeps watching: pings to its newest window measure the main
        // thread's stalls. Windows come and go (the welcome window closes as the connection's
        // opens), so the first paint is that of any of them.
        if (others.empty()) {
            continue;
        }
        if (!pingSent && !awaited.settle) {
            pingTarget = titled != XCB_NONE ? titled : others.back();
            pingSentTimes = bench::threadTimes(pid, pid);
            sendPing(c, pingTarget, protocols, ping, ++serial);
            pingSent = true;
            pingSentAt = Clock::now();
        }
        for (size_t i = 0; !firstPainted && i < others.size(); ++i) {
            if (painted(c, others[i])) {
                firstPainted = true;
                firstPaintAt = Clock::now();
                s.painted = since(start);
                s.cpu = cpuSeconds(pid);
            }
        }
        if (!handOver.empty() && second < 0 && firstPaintAt &&
            Clock::now() - *firstPaintAt > std::chrono::seconds(1)) {
            second = spawnDetached({args.front(), handOver}, env);
        }
        for (size_t i = 0; titled == XCB_NONE && i < others.size(); ++i) {
            if (windowTitle(c, others[i], utf8Name, utf8).find(awaited.title) !=
                std::string::npos) {
                titled = others[i];
            }
        }
        if (titled != XCB_NONE && !settledFrom && firstPainted && painted(c, titled)) {
            s.titledPainted = since(start);
            settledFrom = Clock::now();
            lastChange = Clock::now();
            s.titledSettled = s.titledPainted;
            s.settledCpu = cpuSeconds(pid);
        }
        if (awaited.settle && settledFrom && titled != XCB_NONE) {
            if (auto frame = grab(c, titled)) {
                if (lastFrame.empty() || changedPixels(*frame, lastFrame) > kContentChange) {
                    lastChange = Clock::now();
                    s.titledSettled = since(start);
                    s.settledCpu = cpuSeconds(pid);
                }
                lastFrame = std::move(*frame);
            }
            if (Clock::now() - lastChange > kSettledAfter) {
                result = s;
                break;
            }
            continue;
        }
        if (settledFrom &&
            Clock::now() - *settledFrom > std::chrono::seconds(awaited.watchSeconds)) {
            if (pingSent) {
                pingEnded();
            }
            result = s;
            break;
        }
    }
    if (!result && awaited.silentKeyring && pid > 0 && firstPainted) {
        // The keyring held the main thread past the limit: the wait so far is its stall.
        std::fprintf(stderr, "the connection's window hadn't painted within %d s\n",
                     awaited.limitSeconds);
        if (pingSent) {
            pingEnded();
        }
        result = s;
    }
    stop(second);
    stop(pid);
    stopKeyring();
    xcb_disconnect(c);
    std::filesystem::remove_all(home);
    return result;
}

// The main thread's file calls in a traced session (bench_app_start_session): each fsync,
// fdatasync, file create (an open with O_CREAT or O_TMPFILE, creat, a link) and rename it made
// between the session's two markers, with the path or descriptor it named.
struct FileCalls {
    int syncs = 0;
    int creates = 0;
    int renames = 0;
    std::vector<std::string> calls; ///< "openat … " lines as traced, for the figures
    int total() const { return syncs + creates + renames; }
};

// "12345 name(args…) = result": the thread, and the rest from the call's name on.
bool splitTraceLine(const std::string& line, long& tid, std::string& call) {
    size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
        ++at;
    }
    if (at == 0 || at >= line.size() || line[at] != ' ') {
        return false;
    }
    tid = std::stol(line.substr(0, at));
    call = line.substr(at + 1);
    return true;
}

std::optional<FileCalls> readTrace(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    long mainThread = -1;
    bool inSession = false, ended = false;
    FileCalls found;
    std::string line, call;
    while (std::getline(in, line)) {
        long tid = 0;
        if (!splitTraceLine(line, tid, call) || call.find("resumed>") != std::string::npos) {
            continue;
        }
        if (call.find("/velto-bench-session-begin") != std::string::npos) {
            mainThread = tid; // the markers are made on the main thread
            inSession = true;
            continue;
        }
        if (inSession && tid == mainThread &&
            call.find("/velto-bench-session-end") != std::string::npos) {
            ended = true;
            break;
        }
        if (!inSession || tid != mainThread) {
            continue;
        }
        auto named = [&](const char* name) { return call.rfind(name, 0) == 0; };
        bool counted = true;
        if (named("fsync(") || named("fdatasync(") || named("sync_file_range(")) {
            ++found.syncs;
        } else if (named("rename(") || named("renameat(") || named("renameat2(")) {
            ++found.renames;
        } else if (named("creat(") || named("link(") || named("linkat(") ||
                   ((named("open(") || named("openat(") || named("openat2(")) &&
                    (call.find("O_CREAT") != std::string::npos ||
                     call.find("O_TMPFILE") != std::string::npos))) {
            ++found.creates;
        } else {
            counted = false;
        }
        if (counted) {
            found.calls.push_back(call.substr(0, 160));
        }
    }
    if (!ended) {
        std::fprintf(stderr, "the trace holds no whole session\n");
        return std::nullopt;
    }
    return found;
}

// One session in a fresh home seeded with a draft of short lines, under strace; it ends by
// opening a new SQLite file as one given on the command line (its connection saved then).
std::optional<FileCalls> traceSession() {
    char folder[] = "/tmp/velto-bench-session-XXXXXX";
    if (!mkdtemp(folder)) {
        return std::nullopt;
    }
    const std::string home = folder;
    for (const char* sub : {"/config", "/data", "/cache", "/runtime", "/files"}) {
        mkdir((home + sub).c_str(), 0700);
    }
    std::vector<std::string> env = baseEnvironment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_CACHE_HOME=" + home + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");
    const std::string bin = bench::selfDirectory();
    std::optional<FileCalls> calls;
    if (!runToEnd({bin + "/bench_app_start_seed", home + "/bench.sqlite", "1", "lines"}, env) ||
        !runToEnd({bin + "/bench_app_start_seed", home + "/new.sqlite"}, env)) {
        std::fprintf(stderr, "cannot seed the session's draft and its new file\n");
    } else {
        const std::string trace = home + "/trace.txt";
        const std::vector<std::string> args{
            "strace",
            "-f",
            "-qq",
            "-o",
            trace,
            "-e",
            "trace=fsync,fdatasync,sync_file_range,open,openat,openat2,creat,link,linkat,rename,"
            "renameat,renameat2,access,faccessat,faccessat2",
            bin + "/bench_app_start_session",
            home + "/bench.sqlite",
            home + "/files",
            home + "/new.sqlite"};
        if (!runToEnd(args, env)) {
            std::fprintf(stderr, "the traced session failed\n");
        } else {
            calls = readTrace(trace);
        }
    }
    std::filesystem::remove_all(home);
    return calls;
}

// A gap less the main thread's wait for a core inside it: its CPU and every other wait (the
// keyring's among them).
double heldMs(const bench::Gap& gap) {
    return gap.waitedMs >= 0 ? std::max(0.0, gap.ms - gap.waitedMs) : gap.ms;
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
    // A second argument runs only the variants whose names start with it (and no traced
    // session), for a look at one figure.
    const std::string only = argc > 2 ? argv[2] : "";
    if (!onPath("Xvfb")) {
        std::fprintf(stderr, "Xvfb is not installed (scripts/bootstrap installs it)\n");
        return 1;
    }
    const std::string bin = bench::selfDirectory();
    struct Variant {
        const char* name;
        std::vector<std::string> args;
        Awaited awaited;
    };
    std::vector<Variant> variants{{"velto", {bin + "/velto"}, {}},
                                  {"qt_floor", {bin + "/bench_app_start_floor"}, {}},
                                  {"welcome_texts", {bin + "/bench_app_start_texts"}, {}}};
    constexpr size_t texts = 2;
    const size_t longDraft = variants.size();
    variants.push_back(
        {"velto_long_draft", {bin + "/velto", "{home}/bench.sqlite"}, {"bench.sqlite", 5}});
    const size_t linesDraft = variants.size();
    variants.push_back({"velto_draft_10mb_lines",
                        {bin + "/velto", "{home}/bench.sqlite"},
                        {"bench.sqlite", 10, true, false, false, 4}});
    // The peer, and velto with the same file: start to the window of the file painted with
    // its table list (see the top).
    if (!onPath("sqlitebrowser") && std::string("sqlitebrowser").rfind(only, 0) == 0) {
        std::fprintf(stderr, "sqlitebrowser is not installed (apt-get install sqlitebrowser): "
                             "it is the start's peer\n");
        return 1;
    }
    const Awaited fileWindow{"bench.sqlite", 0, false, true, true};
    const size_t workspace = variants.size();
    variants.push_back({"velto_workspace", {bin + "/velto", "{home}/bench.sqlite"}, fileWindow});
    const size_t peer = variants.size();
    variants.push_back({"sqlitebrowser", {"sqlitebrowser", "{home}/bench.sqlite"}, fileWindow});
    // A keyring that takes the call and never answers (a private session bus of the run's
    // own): a saved connection whose password is in it, handed to the running app a second
    // after its first paint as a file opened from the desktop, and the unsaved connection of
    // a VeltoAutoconnect URL without a password, opened a second after the start. Pings from
    // the first map until 4 s after the connection's window painted.
    Awaited savedKeyring{"bench.sqlite"};
    savedKeyring.silentKeyring = true;
    savedKeyring.handOver = "{home}/bench.sqlite";
    savedKeyring.watchSeconds = 4;
    // Before the keyring was asked off the main thread its calls held it until D-Bus gave up
    // on each, 25 s apiece (two of them for a saved password).
    savedKeyring.limitSeconds = 75;
    const size_t keyringSaved = variants.size();
    variants.push_back({"velto_keyring_never_answers_saved", {bin + "/velto"}, savedKeyring});
    Awaited unsavedKeyring = savedKeyring;
    unsavedKeyring.title = "127.0.0.1/velto";
    unsavedKeyring.handOver.clear();
    const size_t keyringUnsaved = variants.size();
    variants.push_back({"velto_keyring_never_answers_autoconnect",
                        {bin + "/velto", "-VeltoAutoconnect",
                         "postgresql://postgres@127.0.0.1:1/velto", "-VeltoAutoconnectDelay", "1"},
                        unsavedKeyring});
    if (!onPath("dbus-daemon")) {
        std::fprintf(stderr, "dbus-daemon is not installed (scripts/bootstrap installs it)\n");
        return 1;
    }
    auto chosen = [&](size_t v) { return std::string(variants[v].name).rfind(only, 0) == 0; };
    if (!onPath("strace") && only.empty()) {
        std::fprintf(stderr, "strace is not installed (scripts/bootstrap installs it)\n");
        return 1;
    }
    const auto display = startXvfb();
    if (!display) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    bench::printLoad("start");
    std::vector<std::vector<double>> times(variants.size()), maps(variants.size()),
        cpus(variants.size());
    std::vector<double> draftWindow;
    std::vector<bench::Stalls> draftStalls, linesStalls, keyringSavedStalls, keyringUnsavedStalls;
    std::vector<double> keyringHeld; // per round, the worse of the two keyring variants
    std::vector<double> linesWindow;
    // Per variant: start to the file's window settled with its table list, its first paint,
    // and the CPU by then (the velto_workspace and sqlitebrowser variants).
    std::vector<std::vector<double>> settled(variants.size()), titledFirst(variants.size()),
        settledCpus(variants.size());
    std::vector<double> peerRatio, peerCpuRatio;
    std::vector<FileCalls> sessions;
    std::vector<double> floorRatio, floorCpuRatio, textsCpuRatio, textsFloorCpuRatio;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::optional<double>> t(variants.size()), cpu(variants.size()),
            ready(variants.size()), readyCpu(variants.size());
        std::optional<bench::Stalls> keyringRound[2];
        for (int v : bench::turnOrder(int(variants.size()), round)) {
            if (!chosen(size_t(v))) {
                continue;
            }
            const auto s =
                timeStart(*display, variants[size_t(v)].args, variants[size_t(v)].awaited);
            if (s && size_t(v) == longDraft) {
                draftWindow.push_back(s->titledPainted);
                draftStalls.push_back(s->stalls);
            }
            if (s && size_t(v) == linesDraft) {
                linesWindow.push_back(s->titledPainted);
                linesStalls.push_back(s->stalls);
            }
            if (s && size_t(v) == keyringSaved) {
                keyringSavedStalls.push_back(s->stalls);
                keyringRound[0] = s->stalls;
            }
            if (s && size_t(v) == keyringUnsaved) {
                keyringUnsavedStalls.push_back(s->stalls);
                keyringRound[1] = s->stalls;
            }
            if (s && variants[size_t(v)].awaited.settle) {
                ready[size_t(v)] = s->titledSettled;
                readyCpu[size_t(v)] = s->settledCpu;
                settled[size_t(v)].push_back(s->titledSettled);
                titledFirst[size_t(v)].push_back(s->titledPainted);
                settledCpus[size_t(v)].push_back(s->settledCpu);
            }
            if (s) {
                t[size_t(v)] = s->painted;
                cpu[size_t(v)] = s->cpu;
                times[size_t(v)].push_back(s->painted);
                maps[size_t(v)].push_back(s->mapped);
                cpus[size_t(v)].push_back(s->cpu);
            } else {
                ++failures;
                std::fprintf(stderr, "%s showed no painted window\n", variants[size_t(v)].name);
            }
        }
        if (keyringRound[0] && keyringRound[1]) {
            keyringHeld.push_back(
                std::max(heldMs(keyringRound[0]->longest), heldMs(keyringRound[1]->longest)));
        }
        if (t[0] && t[1]) {
            floorRatio.push_back(*t[0] / *t[1]);
            if (*cpu[1] > 0) {
                floorCpuRatio.push_back(*cpu[0] / *cpu[1]);
            }
        }
        if (ready[workspace] && ready[peer] && *ready[peer] > 0) {
            peerRatio.push_back(*ready[workspace] / *ready[peer]);
            if (*readyCpu[peer] > 0) {
                peerCpuRatio.push_back(*readyCpu[workspace] / *readyCpu[peer]);
            }
        }
        if (cpu[0] && cpu[texts] && *cpu[texts] > 0) {
            textsCpuRatio.push_back(*cpu[0] / *cpu[texts]);
        }
        if (cpu[texts] && cpu[1] && *cpu[1] > 0) {
            textsFloorCpuRatio.push_back(*cpu[texts] / *cpu[1]);
        }
    }
    stop(display->server);
    // The traced sessions, a few: each runs some seconds under strace.
    for (int round = 0; only.empty() && round < std::min(rounds, 3); ++round) {
        if (const auto calls = traceSession()) {
            sessions.push_back(*calls);
        } else {
            ++failures;
        }
    }
    bench::printLoad("end");
    for (size_t v = 0; v < variants.size(); ++v) {
        std::printf("figure: start_%s_median %.3f s\n", variants[v].name, bench::median(times[v]));
        std::printf("figure: start_%s_worst %.3f s\n", variants[v].name, bench::maximum(times[v]));
        std::printf("figure: start_%s_mapped_median %.3f s\n", variants[v].name,
                    bench::median(maps[v]));
        std::printf("figure: start_%s_cpu_median %.3f s\n", variants[v].name,
                    bench::median(cpus[v]));
    }
    std::printf("figure: start_velto_long_draft_window_median %.3f s\n",
                bench::median(draftWindow));
    std::printf("figure: start_velto_long_draft_window_worst %.3f s\n",
                bench::maximum(draftWindow));
    for (const size_t v : {workspace, peer}) {
        std::printf("figure: start_%s_file_window_first_paint_median %.3f s\n", variants[v].name,
                    bench::median(titledFirst[v]));
        std::printf("figure: start_%s_table_list_median %.3f s\n", variants[v].name,
                    bench::median(settled[v]));
        std::printf("figure: start_%s_table_list_worst %.3f s\n", variants[v].name,
                    bench::maximum(settled[v]));
        std::printf("figure: start_%s_table_list_cpu_median %.3f s\n", variants[v].name,
                    bench::median(settledCpus[v]));
    }
    // The target: velto's start to its workspace painted with the table list, against
    // sqlitebrowser's to its window with the list, under load too: < 0.3.
    std::printf("ratio: start_to_workspace_vs_sqlitebrowser %.3f (%zu rounds)\n",
                bench::median(peerRatio), peerRatio.size());
    std::printf("ratio: start_to_workspace_cpu_vs_sqlitebrowser %.3f\n",
                bench::median(peerCpuRatio));
    std::printf("ratio: start_vs_qt_floor %.3f\n", bench::median(floorRatio));
    // CPU by first paint, so the start holds up when neighbours take the cores: ≤ 1.3.
    std::printf("ratio: start_cpu_vs_qt_floor %.3f\n", bench::median(floorCpuRatio));
    // Where that goes: Qt's cost of the welcome window's texts alone against the bare window,
    // and what velto adds to those texts.
    std::printf("ratio: welcome_texts_cpu_vs_qt_floor %.3f\n", bench::median(textsFloorCpuRatio));
    std::printf("ratio: start_cpu_vs_welcome_texts %.3f\n", bench::median(textsCpuRatio));
    // The target: the first window of a start that restores a 5 MB one-line draft within 2 s.
    std::printf("ratio: long_draft_start_vs_2s %.3f\n", bench::median(times[longDraft]) / 2.0);
    // And its main thread answers within a frame all the while: ≤ 16 ms.
    bench::printStallTarget("start_velto_long_draft_longest_stall",
                            "long_draft_restore_stall_vs_16ms", draftStalls);
    // The same for a draft of 10 MB in lines of about 83 characters, from the first map until
    // 4 s after the connection's window painted (its tab list's and draft saves included):
    // ≤ 16 ms.
    std::printf("figure: start_velto_draft_10mb_lines_window_median %.3f s\n",
                bench::median(linesWindow));
    bench::printStallTarget("start_velto_draft_10mb_lines_longest_stall",
                            "draft_10mb_restore_longest_stall_vs_16ms", linesStalls);
    // A keyring that takes the call and never answers: the main thread answers within a frame
    // all the while, ≤ 16 ms. A wait for the keyring is spent off the CPU, so this target is
    // judged on each round's longest gap less the main thread's wait for a core inside it
    // (what the machine's load explains), on a quiet machine as on a loaded one; the worse of
    // the two variants counts.
    bench::printStallFigures("start_velto_keyring_never_answers_saved_longest_stall",
                             keyringSavedStalls);
    bench::printStallFigures("start_velto_keyring_never_answers_autoconnect_longest_stall",
                             keyringUnsavedStalls);
    {
        const bench::MachineLoad load = bench::machineLoad();
        std::printf("ratio: keyring_that_never_answers_longest_stall_vs_16ms %.3f (judged on the "
                    "longest gap less the main thread's wait for a core, worst of the saved and "
                    "unsaved connections, median of %zu rounds; load %.1f on %ld cores)\n",
                    bench::median(keyringHeld) / bench::kFrameMs, keyringHeld.size(), load.highest,
                    load.cores);
    }
    // A session that opens and saves files, saves a query, exports, changes settings,
    // restores a draft and opens a new SQLite file given on the command line:
    // the main thread makes no fsync, fdatasync, file create or rename (traced): 0.
    int worst = -1;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const FileCalls& c = sessions[i];
        std::printf("figure: session_%zu_main_thread_syncs %d calls\n", i + 1, c.syncs);
        std::printf("figure: session_%zu_main_thread_creates %d calls\n", i + 1, c.creates);
        std::printf("figure: session_%zu_main_thread_renames %d calls\n", i + 1, c.renames);
        for (const std::string& call : c.calls) {
            std::printf("figure: session_%zu_main_thread_call %s\n", i + 1, call.c_str());
        }
        worst = std::max(worst, c.total());
    }
    const bench::MachineLoad load = bench::machineLoad();
    std::printf("ratio: main_thread_file_calls %d (the most in any of %zu traced sessions; load "
                "%.1f on %ld cores)\n",
                worst, sessions.size(), load.highest, load.cores);
    return failures == 0 ? 0 : 1;
}
