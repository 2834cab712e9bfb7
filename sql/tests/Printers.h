#pragma once

#include <QString>

#include <ostream>

// Readable failure output for Qt text in this library's tests.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
