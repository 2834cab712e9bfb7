#pragma once

#include "ClientCore/WireText.h"
#include "sql/SQLDialect.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace velto::SQLFileText {

/// The encoding a script declares for the text after it: its first `SET client_encoding`,
/// `SET NAMES` or `SET CHARACTER SET` (also inside an executable comment) near its start, read
/// as the dialect's engine reads the name; UTF-8 when it declares none or one we don't read.
WireEncoding declared(QStringView head, SQLDialect dialect);

/// A script file's text: decoded in the encoding it declares, its bytes that aren't text in it
/// kept (decodeKeepingBytes), line ends and every character as they stand.
QString read(const QByteArray& bytes, SQLDialect dialect);

/// The bytes a script's text is saved as: in the encoding it declares, so that a file read and
/// saved unchanged keeps its bytes; as UTF-8 when it holds a character that encoding lacks.
QByteArray write(const QString& text, SQLDialect dialect);

} // namespace velto::SQLFileText
