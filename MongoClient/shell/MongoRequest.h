#pragma once

// One request that a shell statement stands for: the command document to send, where to
// send it, and how its reply becomes rows. Built by MongoShell::parse; executed by the
// MongoDB connection.

#include "MongoClient/bson/BSONValue.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct MongoRequest {
    /// How the reply becomes rows.
    struct Shape {
        enum class Kind {
            cursor,   ///< every document of the cursor, at most `limit` when set
            value,    ///< one row, one column `name`: the value at `path` of the reply (of
                      ///< the first document of the first batch when the reply is a cursor)
            values,   ///< the array at `path`: documents are rows, other elements rows of
                      ///< the single column `name`
            write,    ///< no rows; the tag is `tag` + " " + the reply's n
            reply,    ///< the reply document is the one row
            first,    ///< the first document of the first batch is the one row
            databases ///< listDatabases' `databases`: rows of name, sizeOnDisk, empty
        };
        Kind kind = Kind::reply;
        std::optional<int64_t> limit; ///< cursor
        QString path;                 ///< value, values
        QString name;                 ///< value, values
        QString tag;                  ///< write

        static Shape cursor(std::optional<int64_t> limit = std::nullopt) {
            return {Kind::cursor, limit, {}, {}, {}};
        }
        static Shape value(QString path, QString name) {
            return {Kind::value, {}, std::move(path), std::move(name), {}};
        }
        static Shape values(QString path, QString name) {
            return {Kind::values, {}, std::move(path), std::move(name), {}};
        }
        static Shape write(QString tag) { return {Kind::write, {}, {}, {}, std::move(tag)}; }
        static Shape reply() { return {Kind::reply, {}, {}, {}, {}}; }
        static Shape first() { return {Kind::first, {}, {}, {}, {}}; }
        static Shape databases() { return {Kind::databases, {}, {}, {}, {}}; }

        bool operator==(const Shape&) const = default;
    };

    /// The database to run in; absent means the connection's current database.
    std::optional<QString> database;
    BSONDocument command;
    Shape shape;
    /// The request changes data (the read-only guard refuses it).
    bool isWrite = false;
    /// Set only by `use`: the database that becomes current. Nothing is sent for it.
    std::optional<QString> switchTo;

    bool operator==(const MongoRequest&) const = default;
};

size_t qHash(const MongoRequest::Shape& shape, size_t seed = 0);
size_t qHash(const MongoRequest& request, size_t seed = 0);

} // namespace velto
