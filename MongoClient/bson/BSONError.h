#pragma once

// The failure of BSON decoding (and of encoding a value BSON cannot hold). The
// description is a finished sentence; the MongoDB connection prefixes it with its own
// context ("The server’s reply couldn’t be read: ").

#include <QString>

#include <exception>
#include <string>

namespace velto {

struct BSONError : std::exception {
    QString description;

    explicit BSONError(QString text)
        : description(std::move(text)), m_what(description.toStdString()) {}
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const BSONError& other) const { return description == other.description; }

private:
    std::string m_what;
};

} // namespace velto
