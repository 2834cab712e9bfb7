// Opening a 10 MB SQL file of short lines: the editor (read, decode, the tab's SQL editor
// shown and painted with text) against a floor that reads the same file and splits it into
// lines, and against a plain QPlainTextEdit given the same text (the peer), and a click on the
// app's Open… item in a workspace window, its real file dialog answered, each its own process,
// taking turns in each round: the editor's longest main-thread stall from its first paint
// until the whole text is editable and split, its process's CPU time and peak memory against
// the peer's; with the dialog built ahead as the app builds it (its own cost a figure), the
// app's longest main-thread stall from the click through the dialog until 2 s
// after Return (a script of 126,000 lines of about 83 characters), beside the main thread's
// CPU time inside it; then in that window, each in a process of its own, a key in the file's
// tab, Ctrl+T with Ctrl+Page Up and Down beside it, its Ctrl+S and its dialog's last folder
// touched while idle, each through 2 s after; beside the assistant panel its opening (Ctrl+L),
// a key and the pause after it, Save As… and Ctrl+W (a figure), and a quote typed into the first
// statement with five letters inside the string and the closing quote, each the same way; beside
// the 10 MB file of short lines the assistant's opening and the window's first resize, and a
// space typed near the top of a 10 MB script of one statement and taken back, where every
// line was looked through for the widest; then typing into the opened text against the editor's
// keystroke budgets (4 ms median, 16 ms worst, as bench/editor_typing).
//
// bench_editor_open [ROUNDS] [MEGABYTES] [SCENARIOS]: SCENARIOS a comma-separated list of the
// window's scenarios to run alone (type, switch, save, folder, assistant, pause, saveas, quote,
// close, assistant-short, resize, keytop), skipping the open's and the typing's own measures.

#include "BenchSupport.h"
#include "Stalls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Short lines as a dump or a script holds them, about 40 bytes each.
bool writeFile(const std::string& path, long long bytes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        return false;
    }
    long long written = 0;
    char line[128];
    for (long long i = 0; written < bytes; ++i) {
        int n = 0;
        switch (i % 4) {
        case 0:
            n = std::snprintf(line, sizeof line, "INSERT INTO items (id, name) VALUES\n");
            break;
        case 1:
            n = std::snprintf(line, sizeof line, "  (%lld, 'item %lld'),\n", i, i);
            break;
        case 2:
            n = std::snprintf(line, sizeof line, "  (%lld, 'item (%lld)');\n", i, i * 7);
            break;
        default:
            n = std::snprintf(line, sizeof line, "SELECT c%03lld FROM t%06lld x; -- %lld\n",
                              i % 1000, i, i);
            break;
        }
        std::fwrite(line, 1, size_t(n), f);
        written += n;
    }
    return std::fclose(f) == 0;
}

// Lines of about 83 characters as a script or a dump holds them: 126,000 of them, 10.5 MB.
bool writeScript(const std::string& path, int lines) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        return false;
    }
    char line[160];
    for (int i = 0; i < lines; ++i) {
        const int n =
            i % 2 == 0
                ? std::snprintf(
                      line, sizeof line,
                      "INSERT INTO items (id, name, price) VALUES (%d, 'item %d', %d.50);", i, i,
                      i % 1000)
                : std::snprintf(line, sizeof line,
                                "SELECT id, name, price FROM items WHERE id = %d AND name <> 'x';",
                                i);
        std::fprintf(f, "%-82.*s\n", n, line);
    }
    return std::fclose(f) == 0;
}

// One statement of about `bytes` bytes, a row of values a line, as a dump's INSERT holds them.
bool writeStatement(const std::string& path, long long bytes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        return false;
    }
    long long written = std::fprintf(f, "INSERT INTO items (id, name, price) VALUES\n");
    long long i = 0;
    for (; written < bytes - 64; ++i) {
        written += std::fprintf(f, "  (%lld, 'item %lld', %lld.50),\n", i, i, i % 1000);
    }
    std::fprintf(f, "  (%lld, 'item %lld', %lld.50);\n", i, i, i % 1000);
    return std::fclose(f) == 0;
}

// The window's action, each in a process of its own, its gaps through 2 s after the key.
std::optional<bench::Stalls> timeScenario(const std::string& command, const std::string& file,
                                          const std::string& scenario) {
    const bench::Run run = bench::spawn({command, file, scenario}, true);
    if (run.status != 0) {
        std::fprintf(stderr, "the %s scenario failed\n", scenario.c_str());
        return std::nullopt;
    }
    return bench::stallResults(bench::results(run.output), "through_" + scenario);
}

double value(const std::map<std::string, double>& results, const char* key) {
    const auto it = results.find(key);
    if (it == results.end()) {
        std::fprintf(stderr, "no %s in a variant's output\n", key);
        std::exit(1);
    }
    return it->second;
}

// The files the window's scenarios open.
enum class ScenarioFile {
    script,     ///< 126,000 lines of about 83 characters
    crowded,    ///< the copy of the script beside 5,000 other files
    shortLines, ///< the 10 MB file of short lines
    statement,  ///< the 10 MB script of one statement
};

struct ScenarioFiles {
    std::string script, crowded, shortLines, statement;
    const std::string& operator[](ScenarioFile file) const {
        switch (file) {
        case ScenarioFile::crowded:
            return crowded;
        case ScenarioFile::shortLines:
            return shortLines;
        case ScenarioFile::statement:
            return statement;
        case ScenarioFile::script:
            break;
        }
        return script;
    }
};

// The window's scenarios, each with its file, its figure and its target's ratio; `action` is
// the command's scenario when it differs from the name.
struct Scenario {
    std::string name;
    ScenarioFile file = ScenarioFile::script;
    std::string figure;
    std::string ratio; ///< none: figures only
    std::string action;
    const std::string& commandScenario() const { return action.empty() ? name : action; }
};

void printScenario(const Scenario& scenario, const std::vector<bench::Stalls>& stalls) {
    if (scenario.ratio.empty()) {
        bench::printStallFigures(scenario.figure, stalls);
    } else {
        bench::printStallTarget(scenario.figure, scenario.ratio, stalls);
    }
}

const std::vector<Scenario>& windowScenarios() {
    // A key in the file's tab and the draft save after it; Ctrl+T, Ctrl+Page Up and Ctrl+Page
    // Down beside it; its Ctrl+S; its dialog's last folder changing; beside the assistant
    // panel, Ctrl+L, a key and the pause after it with the panel open, and Save As… with the
    // panel open; a quote typed into the first statement, five letters inside the string and
    // the closing quote; beside the file of short lines, Ctrl+L and the window's first resize;
    // a space typed near the top of a script of one statement and taken back: each through
    // 2 s after the key, ≤ 16 ms.
    using enum ScenarioFile;
    static const std::vector<Scenario> scenarios = {
        {"type", script, "type_in_10mb_file_tab_longest_stall",
         "type_in_10mb_file_tab_longest_stall_vs_16ms"},
        {"switch", script, "switch_tabs_beside_10mb_file_tab_longest_stall",
         "switch_tabs_beside_10mb_file_tab_longest_stall_vs_16ms"},
        {"save", script, "save_10mb_file_tab_longest_stall",
         "save_10mb_file_tab_longest_stall_vs_16ms"},
        {"folder", crowded, "idle_folder_changes_after_open_longest_stall",
         "idle_folder_changes_after_open_longest_stall_vs_16ms"},
        {"assistant", script, "assistant_open_beside_10mb_longest_stall",
         "assistant_open_beside_10mb_longest_stall_vs_16ms"},
        {"pause", script, "typing_pause_with_assistant_beside_10mb_longest_stall",
         "typing_pause_with_assistant_beside_10mb_longest_stall_vs_16ms"},
        {"saveas", script, "save_as_with_assistant_beside_10mb_longest_stall",
         "save_as_with_assistant_beside_10mb_longest_stall_vs_16ms"},
        {"quote", script, "quote_at_top_of_10mb_longest_stall",
         "quote_at_top_of_10mb_longest_stall_vs_16ms"},
        // Ctrl+W of the file's tab with the panel open: a figure, no target of its own.
        {"close", script, "close_with_assistant_beside_10mb_longest_stall", ""},
        {"assistant-short", shortLines, "assistant_open_beside_10mb_short_lines_longest_stall",
         "assistant_open_beside_10mb_short_lines_longest_stall_vs_16ms", "assistant"},
        {"resize", shortLines, "first_resize_beside_10mb_longest_stall",
         "first_resize_beside_10mb_longest_stall_vs_16ms"},
        {"keytop", statement, "key_near_top_of_10mb_statement_longest_stall",
         "key_near_top_of_10mb_statement_longest_stall_vs_16ms"},
    };
    return scenarios;
}

// The scenarios of `wanted` (all when empty), taking turns in each of at least 5 rounds;
// their stalls in the scenarios' order, or nullopt when one failed.
std::optional<std::vector<std::vector<bench::Stalls>>>
runScenarios(const std::vector<Scenario>& wanted, int rounds, const std::string& command,
             const ScenarioFiles& files) {
    std::vector<std::vector<bench::Stalls>> stalls(wanted.size());
    for (int round = 0; round < std::max(rounds, 5); ++round) {
        for (const int k : bench::turnOrder(int(wanted.size()), round)) {
            const Scenario& scenario = wanted[size_t(k)];
            const auto measured =
                timeScenario(command, files[scenario.file], scenario.commandScenario());
            if (!measured) {
                return std::nullopt;
            }
            stalls[size_t(k)].push_back(*measured);
        }
    }
    return stalls;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = static_cast<int>(bench::countArgument(argc, argv, 1, 7));
    const long long megabytes = bench::countArgument(argc, argv, 2, 10);
    bench::printLoad("start");
    char folder[] = "/tmp/bench_editor_open.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = std::string(folder) + "/big.sql";
    if (!writeFile(file, megabytes * 1000 * 1000)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    // The window's own measures open a script of 126,000 lines of about 83 characters; the
    // folder scenario's copy lies beside 5,000 other files.
    const std::string script = std::string(folder) + "/script.sql";
    const std::string crowded = std::string(folder) + "/crowded";
    const std::string crowdedScript = crowded + "/script.sql";
    mkdir(crowded.c_str(), 0700);
    if (!writeScript(script, 126000) || !writeScript(crowdedScript, 126000)) {
        std::fprintf(stderr, "cannot write the scripts\n");
        return 1;
    }
    const std::string statement = std::string(folder) + "/statement.sql";
    if (!writeStatement(statement, megabytes * 1000 * 1000)) {
        std::fprintf(stderr, "cannot write %s\n", statement.c_str());
        return 1;
    }
    const ScenarioFiles files{script, crowdedScript, file, statement};
    for (int i = 0; i < 5000; ++i) {
        const std::string name = crowded + "/file" + std::to_string(i) + ".txt";
        if (FILE* f = std::fopen(name.c_str(), "w")) {
            std::fputs("x\n", f);
            std::fclose(f);
        }
    }
    const std::string dir = bench::selfDirectory();
    const char* display = std::getenv("VELTO_TEST_DISPLAY");
    std::printf("figure: window_platform %s\n", display && *display
                                                    ? (std::string("xcb on ") + display).c_str()
                                                    : "offscreen (no VELTO_TEST_DISPLAY)");
    if (argc > 3) {
        // Only the window's scenarios named.
        const std::string named = std::string(",") + argv[3] + ",";
        std::vector<Scenario> wanted;
        for (const Scenario& scenario : windowScenarios()) {
            if (named.find("," + scenario.name + ",") != std::string::npos) {
                wanted.push_back(scenario);
            }
        }
        if (wanted.empty()) {
            std::fprintf(stderr, "no scenario named in %s\n", argv[3]);
            return 2;
        }
        const auto stalls = runScenarios(wanted, rounds, dir + "/bench_editor_open_command", files);
        if (!stalls) {
            return 1;
        }
        for (size_t i = 0; i < wanted.size(); ++i) {
            printScenario(wanted[i], (*stalls)[i]);
        }
        bench::printLoad("end");
        std::filesystem::remove_all(folder);
        return 0;
    }
    const std::vector<std::vector<std::string>> variants = {
        {dir + "/bench_editor_open_app", file},
        {dir + "/bench_editor_open_floor", file},
        {dir + "/bench_editor_open_peer", file},
        {dir + "/bench_editor_open_command", script},
    };
    std::vector<double> appMs, floorMs, ratios, appCpu, floorCpu, appPeak, editableMs, openStall;
    std::vector<double> peerMs, peerCpu, peerPeak, cpuVsPeer, memoryVsPeer, openStallCpu;
    std::vector<double> commandMs, commandStall, commandStallCpu, mostCpu, prebuildCpu;
    std::vector<bench::Stalls> throughDialog;
    double lines = 0;
    for (int round = 0; round < rounds; ++round) {
        double ms[4] = {0, 0, 0, 0};
        double cpu[4] = {0, 0, 0, 0};
        double peak[4] = {0, 0, 0, 0};
        for (const int k : bench::turnOrder(4, round)) {
            const bench::Run run = bench::spawn(variants[size_t(k)], true);
            if (run.status != 0) {
                std::fprintf(stderr, "%s failed\n", variants[size_t(k)][0].c_str());
                return 1;
            }
            const auto results = bench::results(run.output);
            ms[k] = value(results, "open_ms");
            cpu[k] = run.cpu;
            peak[k] = run.peakMB;
            if (k == 0) {
                appPeak.push_back(run.peakMB);
                editableMs.push_back(value(results, "editable_ms"));
                openStall.push_back(value(results, "longest_stall_after_paint_ms"));
                openStallCpu.push_back(value(results, "longest_stall_cpu_after_paint_ms"));
                lines = value(results, "lines");
            }
            if (k == 3) {
                commandMs.push_back(ms[k]);
                commandStall.push_back(value(results, "longest_stall_from_command_ms"));
                commandStallCpu.push_back(value(results, "longest_stall_cpu_from_command_ms"));
                mostCpu.push_back(value(results, "most_cpu_in_one_stall_ms"));
                prebuildCpu.push_back(value(results, "dialog_prebuild_cpu_ms"));
                const auto stalls = bench::stallResults(results, "through_dialog");
                if (!stalls) {
                    std::fprintf(stderr, "no through_dialog stalls in the command's output\n");
                    return 1;
                }
                throughDialog.push_back(*stalls);
            }
        }
        appMs.push_back(ms[0]);
        floorMs.push_back(ms[1]);
        peerMs.push_back(ms[2]);
        ratios.push_back(ms[0] / ms[1]);
        appCpu.push_back(cpu[0]);
        floorCpu.push_back(cpu[1]);
        peerCpu.push_back(cpu[2]);
        peerPeak.push_back(peak[2]);
        cpuVsPeer.push_back(cpu[0] / cpu[2]);
        memoryVsPeer.push_back(peak[0] / peak[2]);
    }
    std::printf("figure: file_size %lld MB\n", megabytes);
    std::printf("figure: file_lines %.0f lines\n", lines);
    for (size_t i = 0; i < commandStall.size(); ++i) {
        std::printf("figure: longest_stall_from_command_round_%zu %.1f ms\n", i + 1,
                    commandStall[i]);
        std::printf("figure: main_thread_cpu_in_that_stall_round_%zu %.1f ms\n", i + 1,
                    commandStallCpu[i]);
    }
    std::printf("figure: command_to_first_paint_median %.1f ms\n", bench::median(commandMs));
    std::printf("figure: longest_stall_from_command_median %.1f ms\n", bench::median(commandStall));
    std::printf("figure: longest_stall_from_command_worst %.1f ms\n", bench::maximum(commandStall));
    std::printf("figure: main_thread_cpu_in_longest_stall_from_command_median %.1f ms\n",
                bench::median(commandStallCpu));
    std::printf("figure: most_main_thread_cpu_in_one_stall_from_command_median %.1f ms\n",
                bench::median(mostCpu));
    std::printf("figure: most_main_thread_cpu_in_one_stall_from_command_worst %.1f ms\n",
                bench::maximum(mostCpu));
    std::printf("figure: file_dialog_prebuild_main_thread_cpu_median %.1f ms (worst %.1f ms; "
                "built on a turn of its own before the click)\n",
                bench::median(prebuildCpu), bench::maximum(prebuildCpu));
    std::printf("figure: open_to_first_paint_median %.1f ms\n", bench::median(appMs));
    std::printf("figure: open_to_first_paint_worst %.1f ms\n", bench::maximum(appMs));
    std::printf("figure: open_to_whole_text_editable_median %.1f ms\n", bench::median(editableMs));
    std::printf("figure: longest_stall_after_first_paint_median %.1f ms\n",
                bench::median(openStall));
    std::printf("figure: longest_stall_after_first_paint_worst %.1f ms\n",
                bench::maximum(openStall));
    std::printf("figure: main_thread_cpu_in_longest_stall_median %.1f ms\n",
                bench::median(openStallCpu));
    std::printf("figure: floor_read_and_split_median %.1f ms\n", bench::median(floorMs));
    std::printf("figure: editor_process_cpu_median %.3f s\n", bench::median(appCpu));
    std::printf("figure: floor_process_cpu_median %.3f s\n", bench::median(floorCpu));
    std::printf("figure: editor_process_peak_median %.0f MB\n", bench::median(appPeak));
    std::printf("figure: peer_open_to_first_paint_median %.1f ms\n", bench::median(peerMs));
    std::printf("figure: peer_process_cpu_median %.3f s\n", bench::median(peerCpu));
    std::printf("figure: peer_process_peak_median %.0f MB\n", bench::median(peerPeak));

    // The real window beside the opened script, the scenarios taking turns in each round.
    const auto scenarioStalls =
        runScenarios(windowScenarios(), rounds, dir + "/bench_editor_open_command", files);
    if (!scenarioStalls) {
        return 1;
    }

    // Typing in the opened text, a few processes of their own.
    std::vector<double> median, worst, paintedMedian, paintedWorst, pauseStall;
    for (int round = 0; round < 3; ++round) {
        const bench::Run run = bench::spawn({dir + "/bench_editor_open_app", file, "type"}, true);
        if (run.status != 0) {
            std::fprintf(stderr, "the typing run failed\n");
            return 1;
        }
        const auto r = bench::results(run.output);
        median.push_back(std::max(value(r, "keystroke_10mb_middle_median"),
                                  value(r, "keystroke_10mb_end_median")));
        worst.push_back(std::max(value(r, "keystroke_10mb_middle_worst"),
                                 value(r, "keystroke_10mb_end_worst")));
        paintedMedian.push_back(std::max(value(r, "keystroke_painted_10mb_middle_median"),
                                         value(r, "keystroke_painted_10mb_end_median")));
        paintedWorst.push_back(std::max(value(r, "keystroke_painted_10mb_middle_worst"),
                                        value(r, "keystroke_painted_10mb_end_worst")));
        pauseStall.push_back(std::max(value(r, "stall_after_typing_10mb_middle"),
                                      value(r, "stall_after_typing_10mb_end")));
    }
    std::printf("figure: keystroke_10mb_median %.3f ms\n", bench::median(median));
    std::printf("figure: keystroke_10mb_worst %.3f ms\n", bench::median(worst));
    std::printf("figure: keystroke_painted_10mb_median %.3f ms\n", bench::median(paintedMedian));
    std::printf("figure: keystroke_painted_10mb_worst %.3f ms\n", bench::median(paintedWorst));
    std::printf("figure: longest_stall_in_pause_after_typing %.3f ms\n", bench::median(pauseStall));

    // Against the 1 s budget and the floor; the keystrokes against bench/editor_typing's.
    std::printf("ratio: open_10mb_to_budget %.3f\n", bench::median(appMs) / 1000.0);
    std::printf("ratio: open_10mb_vs_floor %.3f\n", bench::median(ratios));
    // After the first paint the main thread never stalls for more than a frame; the editor's
    // whole open costs no more memory than the peer's and at most 1.2x its CPU. Nor does it
    // from the click on Open… through the real file dialog to the last paint (judged on the
    // main thread's CPU inside its busiest gap when the machine is loaded).
    bench::printStallTarget("open_10mb_longest_stall_through_dialog",
                            "open_10mb_longest_stall_through_dialog_vs_16ms", throughDialog);
    for (size_t i = 0; i < windowScenarios().size(); ++i) {
        printScenario(windowScenarios()[i], (*scenarioStalls)[i]);
    }
    std::printf("ratio: open_10mb_stall_after_paint_vs_16ms %.3f\n",
                bench::median(openStall) / 16.0);
    std::printf("ratio: open_10mb_memory_vs_peer %.3f\n", bench::median(memoryVsPeer));
    std::printf("ratio: open_10mb_cpu_vs_peer %.3f\n", bench::median(cpuVsPeer));
    std::printf("ratio: keystroke_10mb_median_to_budget %.3f\n", bench::median(median) / 4.0);
    std::printf("ratio: keystroke_10mb_worst_to_budget %.3f\n", bench::median(worst) / 16.0);
    bench::printLoad("end");
    std::filesystem::remove_all(folder);
    return 0;
}
