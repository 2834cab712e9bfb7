/*
 * Gives the tests readable failure output for Qt strings and BSON values, and converts between
 * bytes and spaced hexadecimal.
 */
#pragma once

#include "MongoClient/bson/BSONValue.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds PrintTo through the argument's namespace, so this overload must sit in Qt's
// own, which these macros open when Qt is built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace velto {

// Readable failures: values print as their shell text.
inline void PrintTo(const BSONValue& value, std::ostream* out) {
    *out << value.shellText().toStdString();
}
inline void PrintTo(const BSONDocument& document, std::ostream* out) {
    *out << document.shellText().toStdString();
}

} // namespace velto

namespace velto::test {

/// Bytes from spaced hexadecimal ("05 00 00 00 00").
inline QByteArray hexBytes(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline QString spacedHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace velto::test
