// Our line diff of two files, alone in its process: prints how many lines each side marks.

#include "Velto/compare/LineDiff.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    QString texts[2];
    for (int i = 0; i < 2; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i + 1]));
        if (!file.open(QIODevice::ReadOnly)) {
            return 2;
        }
        texts[i] = QString::fromUtf8(file.readAll());
    }
    const auto marks = velto::LineDiff::compare(velto::LineDiff::lines(texts[0]),
                                                velto::LineDiff::lines(texts[1]));
    std::printf("marked: %ld %ld\n", long(std::count(marks.left.begin(), marks.left.end(), true)),
                long(std::count(marks.right.begin(), marks.right.end(), true)));
    return 0;
}
