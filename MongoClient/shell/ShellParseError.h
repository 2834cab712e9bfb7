#pragma once

// The one error of the shell parser: a finished message and the UTF-16 offset of the
// token where the problem was found. The statement run turns it into a PGError.

#include <QString>

#include <exception>
#include <string>

namespace velto::MongoShell {

struct ParseError : std::exception {
    QString message;
    qsizetype position = 0; ///< UTF-16 code-unit offset into the parsed text.

    ParseError(QString text, qsizetype at)
        : message(std::move(text)), position(at), m_what(message.toStdString()) {}
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const ParseError& other) const {
        return message == other.message && position == other.position;
    }

private:
    std::string m_what;
};

} // namespace velto::MongoShell
