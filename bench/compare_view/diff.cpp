// Our line diff of two files, alone in its process: prints how many lines each side marks.
// It runs the same core as the compare view, without Qt, so the process is the algorithm's.

#include "Velto/compare/LineDiffCore.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        std::ifstream file(argv[i + 1], std::ios::binary | std::ios::ate);
        if (!file) {
            return 2;
        }
        texts[i].resize(std::size_t(file.tellg()));
        file.seekg(0);
        if (!file.read(texts[i].data(), std::streamsize(texts[i].size()))) {
            return 2;
        }
    }
    // Equal lines share one id; the bytes of UTF-8 lines are equal exactly when their texts are.
    std::unordered_map<std::string_view, int> ids;
    ids.reserve((texts[0].size() + texts[1].size()) / 16);
    std::vector<int> sides[2];
    for (int i = 0; i < 2; ++i) {
        const std::string_view text = texts[i];
        velto::LineDiff::forEachLine(text, [&](std::size_t start, std::size_t length) {
            const auto [it, added] = ids.try_emplace(text.substr(start, length), int(ids.size()));
            sides[i].push_back(it->second);
        });
    }
    const auto marks = velto::LineDiff::compareIds(sides[0], sides[1]);
    std::printf("marked: %ld %ld\n", long(std::count(marks.left.begin(), marks.left.end(), true)),
                long(std::count(marks.right.begin(), marks.right.end(), true)));
    return 0;
}
