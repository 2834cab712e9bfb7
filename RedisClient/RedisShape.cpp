/*
 * Turns Redis replies into columns, rows, a command tag and notices, in the form the client uses
 * for SQL results. RedisShape::shapeReply chooses a path by the command's shape; most paths feed
 * reply elements through a RowFeeder into a RowSink, which keeps every row as wide as its header
 * and settles column types cell by cell. fromSink then closes the sink into a ShapedReply.
 * makeResult runs the same path for each node's reply and merges the outcomes by column name, and
 * redis::makeChunk packs finished rows into the result format.
 */
#include "RedisClient/RedisShape.h"

#include <QHash>

namespace velto {

// The order and number of names must match the cells RowFeeder::feed builds for the same kind,
// since RowSink matches cells to columns by position alone.
QStringList RowLayout::columnNames() const {
    switch (kind) {
    case Kind::single:
        return {first};
    case Kind::pairs:
        return {first, second};
    case Kind::entries:
        return {QStringLiteral("id"), QStringLiteral("fields")};
    }
    return {};
}

namespace {

// Callers index e[0] and e[1] of listPayload() right after this check. Sets, pushes and maps don't
// pass, even with two elements.
bool isTwoElementArray(const RedisValue& v) {
    return v.kind() == RedisValue::Kind::array && v.listPayload().size() == 2;
}

// The fields of a stream entry: a JSON object of its pairs, or the value as it is.
RedisCell fieldsCell(const RedisValue& fields) {
    // A value that can't be read as pairs still gets a cell, so an entry with unusual fields keeps
    // its row.
    if (auto pairs = fields.pairs()) {
        return RedisCell::of(redis::jsonText(RedisValue::map(*pairs)), RedisType::json);
    }
    return RedisCell::from(fields, RedisCells::plain);
}

QString countTag(const QString& verb, qsizetype n) {
    return verb + QLatin1Char(' ') + QString::number(n);
}

// The columns are set even when there are no rows; makeResult relies on this to tell an empty
// table from a bare status. Callers that want another tag than the row count overwrite it
// afterwards.
ShapedReply fromSink(const RowSink& sink, const QString& verb) {
    ShapedReply r;
    r.columns = RedisShape::makeColumns(sink.names, sink.types);
    r.rows = sink.rows;
    r.tag = countTag(verb, sink.rows.size());
    return r;
}

} // namespace

// Returns nothing in two cases: an element that doesn't fit the entries layout, which is dropped,
// and the first half of a pair, which is kept for the next call. One feeder must therefore see all
// elements of a list, in order, and not be shared between lists.
std::optional<QList<RedisCell>> RowFeeder::feed(const RedisValue& element) {
    switch (layout.kind) {
    case RowLayout::Kind::single:
        return QList<RedisCell>{RedisCell::from(element, layout.cells)};
    case RowLayout::Kind::entries: {
        if (!isTwoElementArray(element)) {
            return std::nullopt;
        }
        const QList<RedisValue>& e = element.listPayload();
        return QList<RedisCell>{RedisCell::from(e[0], RedisCells::plain), fieldsCell(e[1])};
    }
    case RowLayout::Kind::pairs:
        // Pairs may come flat or nested. Flat a, 1, b, 2 gives nothing, (a, 1), nothing, (b, 2);
        // nested [a, 1], [b, 2] gives a row on each call. The pending test comes first, so after a
        // lone first half even a two-element array is taken as its value. A last element without a
        // partner stays pending and makes no row.
        if (pending) {
            QList<RedisCell> row{RedisCell::from(*pending, RedisCells::plain),
                                 RedisCell::from(element, layout.cells)};
            pending.reset();
            return row;
        }
        if (isTwoElementArray(element)) {
            const QList<RedisValue>& e = element.listPayload();
            return QList<RedisCell>{RedisCell::from(e[0], RedisCells::plain),
                                    RedisCell::from(e[1], layout.cells)};
        }
        pending = element;
        return std::nullopt;
    }
    return std::nullopt;
}

// Fits each row to the header: missing cells become null and cells beyond the last name are
// dropped. With columns id, time, name and two cells, the row is (id, time, null). types must hold
// one entry for each name, as it is indexed alongside.
void RowSink::append(const QList<RedisCell>& cells) {
    const qsizetype columns = names.size();
    RedisRow row;
    row.reserve(columns);
    for (qsizetype i = 0; i < columns; ++i) {
        if (i < cells.size()) {
            types[i] = redis::mergeColumnType(types[i], cells[i].type);
            row.append(cells[i].text);
        } else {
            row.append(std::nullopt);
        }
    }
    rows.append(std::move(row));
}

// A column for which no cell ever gave a type, such as one without rows, is declared as text.
QList<PGColumn> RedisShape::makeColumns(const QStringList& names,
                                        const QList<std::optional<uint32_t>>& types) {
    QList<PGColumn> columns;
    const qsizetype n = std::min(names.size(), types.size());
    columns.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        columns.append(PGColumn(names[i], types[i].value_or(RedisType::text)));
    }
    return columns;
}

RowSink RedisShape::layoutRows(const QList<RedisValue>& elements, const RowLayout& layout) {
    RowSink sink(layout.columnNames());
    RowFeeder feeder(layout);
    for (const RedisValue& e : elements) {
        if (auto row = feeder.feed(e)) {
            sink.append(*row);
        }
    }
    return sink;
}

// An element that can't be read as pairs becomes an empty record, which mergeRecords still turns
// into a row, so rows and elements stay equal in number.
RowSink RedisShape::recordRows(const QList<RedisValue>& elements) {
    QList<Record> records;
    records.reserve(elements.size());
    for (const RedisValue& e : elements) {
        Record record;
        for (const RedisPair& p : e.pairs().value_or(QList<RedisPair>())) {
            record.append({redis::keyText(p.key), RedisCell::from(p.value, RedisCells::plain)});
        }
        records.append(std::move(record));
    }
    return mergeRecords(records);
}

// Columns are the union of all names in the order first seen. Records {a: 1, b: 2} and {b: 3, c:
// 4} give columns a, b, c and rows (1, 2, –) and (–, 3, 4). If a record repeats a name, its last
// cell wins.
RowSink RedisShape::mergeRecords(const QList<Record>& records) {
    QStringList names;
    QHash<QString, qsizetype> index;
    for (const Record& record : records) {
        for (const auto& [name, cell] : record) {
            if (!index.contains(name)) {
                index.insert(name, names.size());
                names.append(name);
            }
        }
    }
    // The sink's width is fixed when it is built, so all names must be collected before the first
    // row is added; hence two passes over the records.
    RowSink sink(names);
    for (const Record& record : records) {
        QList<RedisCell> row(names.size());
        for (const auto& [name, cell] : record) {
            row[index.value(name)] = cell;
        }
        sink.append(row);
    }
    return sink;
}

// numbers holds zero-based positions of elements to read as numbers. The row is as long as the
// reply; RowSink::append fits it to the header.
QList<RedisCell> RedisShape::tupleRow(const QList<RedisValue>& elements, const QSet<int>& numbers) {
    QList<RedisCell> row;
    row.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i) {
        row.append(RedisCell::from(elements[i], numbers.contains(int(i)) ? RedisCells::number
                                                                         : RedisCells::plain));
    }
    return row;
}

ShapedReply RedisShape::rowsResult(const RedisValue& value, const std::optional<RowLayout>& layout,
                                   const QString& verb) {
    auto elements = value.elements();
    // A reply that isn't a collection becomes one row with one cell. The layout's cell reading is
    // used only for a single layout, because in the other layouts the first column is read plainly
    // too.
    if (!elements) {
        QString name = layout ? layout->columnNames().value(0) : QStringLiteral("value");
        RedisCells cells =
            layout && layout->kind == RowLayout::Kind::single ? layout->cells : RedisCells::plain;
        RowSink sink(QStringList{name});
        sink.append({RedisCell::from(value, cells)});
        ShapedReply r;
        r.columns = makeColumns(sink.names, sink.types);
        r.rows = sink.rows;
        // For an integer the tag carries the value, not the number of rows: a DEL answering 5
        // gives "DEL 5" and a count of 5, though the table has one row. Other lone values get "GET
        // 1".
        if (value.kind() == RedisValue::Kind::integer) {
            r.tag = verb + QLatin1Char(' ') + QString::number(value.integerPayload());
            r.count = value.integerPayload();
        } else {
            r.tag = verb + QStringLiteral(" 1");
        }
        return r;
    }
    if (layout) {
        return fromSink(layoutRows(*elements, *layout), verb);
    }
    // An explicit layout has been handled above, so it wins over the reply's own form. This test
    // must stay ahead of the element checks below, or a map would be listed as loose values.
    if (value.kind() == RedisValue::Kind::map) {
        return fromSink(
            layoutRows(*elements, RowLayout::pairs(QStringLiteral("field"), QStringLiteral("value"),
                                                   RedisCells::plain)),
            verb);
    }
    // An empty list doesn't count as all maps: recordRows would find no names and give a table
    // without columns, while the last branch still shows an empty "value" column.
    bool allMaps = !elements->isEmpty();
    for (const RedisValue& e : *elements) {
        if (e.kind() != RedisValue::Kind::map) {
            allMaps = false;
            break;
        }
    }
    if (allMaps) {
        return fromSink(recordRows(*elements), verb);
    }
    return fromSink(
        layoutRows(*elements, RowLayout::single(QStringLiteral("value"), RedisCells::plain)), verb);
}

namespace {

ShapedReply scanResult(const RedisValue& value, const RedisShape& shape,
                       const RedisCommand& command) {
    auto elements = value.elements();
    std::optional<QString> cursor;
    // A scan reply is a cursor followed by its items. Anything else, including a cursor that
    // replyText doesn't take as text, is shown as an ordinary reply.
    if (elements && elements->size() == 2) {
        cursor = redis::replyText((*elements)[0]);
    }
    if (!cursor) {
        return RedisShape::rowsResult(value, std::nullopt, command.verb);
    }
    RowSink sink = RedisShape::layoutRows((*elements)[1].elements().value_or(QList<RedisValue>()),
                                          shape.layout);
    ShapedReply r = fromSink(sink, command.verb);
    // Replaces the row count with the cursor: a page ending at 17 is tagged "SCAN 17". A page
    // without rows can still have a cursor other than 0, so the cursor, not the rows, tells
    // whether the scan is done.
    r.tag = command.verb + QLatin1Char(' ') + *cursor;
    if (*cursor != u"0") {
        // Works on a copy, so the command itself keeps its old cursor. For SCAN 0 MATCH a* with
        // cursorAt 1 and cursor 17, the notice offers SCAN 17 MATCH a*, with the other arguments
        // kept.
        QList<RedisArgument> next = command.arguments;
        if (shape.cursorAt < next.size()) {
            next[shape.cursorAt] = RedisArgument::fromText(*cursor);
        }
        r.notices.append(
            PGNotice{QStringLiteral("NOTICE"),
                     QStringLiteral("There’s more: run ") + RedisArgument::commandLineText(next) +
                         QStringLiteral(" next. A cursor of 0 means the scan is done."),
                     std::nullopt, std::nullopt, std::nullopt});
    }
    return r;
}

ShapedReply execResult(const RedisValue& value, const RedisCommand& command,
                       const QList<QList<RedisArgument>>& queued) {
    RowSink sink(QStringList{QStringLiteral("command"), QStringLiteral("reply")});
    auto elements = value.elements();
    // A reply without elements is how EXEC reports that a watched key changed. It gives the same
    // two columns without rows, plus a warning; an EXEC of an empty transaction has an empty list
    // instead and gets no warning.
    if (!elements) {
        sink.types = {RedisType::text, RedisType::text};
        ShapedReply r = fromSink(sink, command.verb);
        r.notices.append(
            PGNotice{QStringLiteral("WARNING"),
                     QStringLiteral("The transaction didn’t run: a key it watched changed."),
                     std::nullopt, std::nullopt, std::nullopt});
        return r;
    }
    // Replies are matched to queued commands by position, so queued must be in the order the
    // commands were sent. A reply beyond the end of queued keeps its row, with a null command.
    for (qsizetype i = 0; i < elements->size(); ++i) {
        RedisCell commandCell =
            i < queued.size()
                ? RedisCell::of(RedisArgument::commandLineText(queued[i]), RedisType::text)
                : RedisCell::null();
        sink.append({commandCell, RedisCell::from((*elements)[i], RedisCells::plain)});
    }
    return fromSink(sink, command.verb);
}

ShapedReply streamsResult(const RedisValue& value, const QString& verb) {
    RowSink sink(
        QStringList{QStringLiteral("stream"), QStringLiteral("id"), QStringLiteral("fields")});
    for (const RedisPair& p : value.pairs().value_or(QList<RedisPair>())) {
        QList<RedisValue> entries;
        // elements() is dereferenced unchecked below, so a kind may be added here only if
        // elements() gives a list for it. A stream whose value is of another kind adds no rows.
        if (p.value.kind() == RedisValue::Kind::array || p.value.kind() == RedisValue::Kind::set ||
            p.value.kind() == RedisValue::Kind::push || p.value.kind() == RedisValue::Kind::map) {
            entries = *p.value.elements();
        }
        // The stream's key is repeated on each of its entries, so entries of several streams can
        // share one table.
        for (const RedisValue& entry : entries) {
            if (!isTwoElementArray(entry)) {
                continue;
            }
            const QList<RedisValue>& e = entry.listPayload();
            sink.append({RedisCell::from(p.key, RedisCells::plain),
                         RedisCell::from(e[0], RedisCells::plain), fieldsCell(e[1])});
        }
    }
    return fromSink(sink, verb);
}

ShapedReply slowlogResult(const RedisValue& value, const QString& verb) {
    RowSink sink(QStringList{QStringLiteral("id"), QStringLiteral("time"),
                             QStringLiteral("duration"), QStringLiteral("command"),
                             QStringLiteral("client"), QStringLiteral("name")});
    for (const RedisValue& entry : value.elements().value_or(QList<RedisValue>())) {
        auto items = entry.elements();
        // The first four items are read without further checks, so shorter entries are skipped.
        // The client and name items are optional and become null when absent.
        if (!items || items->size() < 4) {
            continue;
        }
        const QList<RedisValue>& it = *items;
        RedisCell time;
        if (auto seconds = it[1].integerValue()) {
            time = RedisCell::of(redis::timestampText(*seconds, QString()), RedisType::timestamptz);
        }
        QList<RedisArgument> arguments;
        // Bulk arguments keep their raw bytes and textual ones are converted, so that
        // commandLineText can write the command as one line. Arguments of other kinds are left out
        // of it.
        for (const RedisValue& a : it[3].elements().value_or(QList<RedisValue>())) {
            switch (a.kind()) {
            case RedisValue::Kind::bulk:
                arguments.append(RedisArgument(a.bulkPayload()));
                break;
            case RedisValue::Kind::simple:
            case RedisValue::Kind::bigNumber:
            case RedisValue::Kind::verbatim:
                arguments.append(RedisArgument::fromText(a.textPayload()));
                break;
            default:
                break;
            }
        }
        sink.append(
            {RedisCell::from(it[0], RedisCells::plain), time,
             RedisCell::from(it[2], RedisCells::plain),
             RedisCell::of(RedisArgument::commandLineText(arguments), RedisType::text),
             it.size() > 4 ? RedisCell::from(it[4], RedisCells::plain) : RedisCell::null(),
             it.size() > 5 ? RedisCell::from(it[5], RedisCells::plain) : RedisCell::null()});
    }
    return fromSink(sink, verb);
}

} // namespace

ShapedReply RedisShape::shapeReply(const RedisValue& value, const RedisShape& shape,
                                   const RedisCommand& command,
                                   const QList<QList<RedisArgument>>& queued) {
    const QString& verb = command.verb;
    // Comes before the switch, since the paths there would make a table of a mere status. OK gives
    // the verb as tag, another status such as QUEUED gives its own text, and columns stay unset.
    // Kind::value is exempt, because there the text is the data.
    if (value.kind() == RedisValue::Kind::simple && shape.kind != Kind::value) {
        ShapedReply r;
        r.tag = value.textPayload() == u"OK" ? verb : value.textPayload();
        return r;
    }
    switch (shape.kind) {
    case Kind::rows:
        return rowsResult(value, shape.layout, verb);
    case Kind::automatic:
    case Kind::value:
        return rowsResult(value, std::nullopt, verb);
    case Kind::scan:
        return scanResult(value, shape, command);
    case Kind::tuple: {
        RowSink sink(shape.names);
        // A reply that isn't a collection leaves the header without a row.
        if (auto elements = value.elements()) {
            sink.append(tupleRow(*elements, shape.numbers));
        }
        return fromSink(sink, verb);
    }
    case Kind::tuples: {
        RowSink sink(shape.names);
        for (const RedisValue& e : value.elements().value_or(QList<RedisValue>())) {
            // Here an element that isn't a collection still counts: its empty tuple is padded to a
            // row of nulls.
            sink.append(tupleRow(e.elements().value_or(QList<RedisValue>()), shape.numbers));
        }
        return fromSink(sink, verb);
    }
    case Kind::popped: {
        QStringList names{QStringLiteral("key")};
        names += shape.layout.columnNames();
        RowSink sink(names);
        auto elements = value.elements();
        // Expects the key and then its items. Any other reply, such as the null of a pop that
        // found nothing, gives the header without rows.
        if (elements && elements->size() == 2) {
            RedisCell key = RedisCell::from((*elements)[0], RedisCells::plain);
            RowFeeder feeder(shape.layout);
            for (const RedisValue& item : (*elements)[1].elements().value_or(QList<RedisValue>())) {
                if (auto row = feeder.feed(item)) {
                    // The feeder knows only the item's own columns, so the key is put in front to
                    // match names, which starts with "key". Key k with flat items a, 1 under a
                    // pairs layout gives (k, a, 1).
                    row->prepend(key);
                    sink.append(*row);
                }
            }
        }
        return fromSink(sink, verb);
    }
    case Kind::records:
        if (auto elements = value.elements()) {
            return fromSink(recordRows(*elements), verb);
        }
        return rowsResult(value, std::nullopt, verb);
    case Kind::exec:
        return execResult(value, command, queued);
    case Kind::info:
    case Kind::fields:
    case Kind::clients: {
        // These three shapes are parsed from one block of text; a reply that isn't text falls back
        // to the general table.
        auto text = redis::replyText(value);
        if (!text) {
            return rowsResult(value, std::nullopt, verb);
        }
        RowSink sink = shape.kind == Kind::info     ? infoRows(*text)
                       : shape.kind == Kind::fields ? fieldRows(*text)
                                                    : clientRows(*text);
        return fromSink(sink, verb);
    }
    case Kind::streams:
        return streamsResult(value, verb);
    case Kind::slowlog:
        return slowlogResult(value, verb);
    }
    return rowsResult(value, std::nullopt, verb);
}

// One node answering two values and another failing give three rows under node, value and error,
// tagged with 3. A node whose table is empty adds no row.
ShapedReply RedisShape::makeResult(const QList<std::pair<QString, RedisValue>>& replies,
                                   const RedisCommand& command) {
    RedisShape shape = forCommand(command);
    QList<Record> records;
    QList<PGNotice> notices;
    const QString nodeName = QStringLiteral("node");
    for (const auto& [node, reply] : replies) {
        RedisCell nodeCell = RedisCell::of(node, RedisType::text);
        // A failing node doesn't fail the whole result: its message becomes both a warning and a
        // row, and the other nodes' rows remain.
        if (reply.isError()) {
            notices.append(PGNotice{QStringLiteral("WARNING"),
                                    node + QStringLiteral(": ") + reply.textPayload(), std::nullopt,
                                    std::nullopt, std::nullopt});
            records.append(
                {{nodeName, nodeCell},
                 {QStringLiteral("error"), RedisCell::of(reply.textPayload(), RedisType::text)}});
            continue;
        }
        ShapedReply shaped = shapeReply(reply, shape, command, {});
        // Unset columns mean shapeReply found a bare status, so its tag is the only thing to show
        // for this node.
        if (!shaped.columns) {
            records.append(
                {{nodeName, nodeCell},
                 {QStringLiteral("status"), RedisCell::of(shaped.tag, RedisType::text)}});
            continue;
        }
        for (const RedisRow& row : shaped.rows) {
            Record record{{nodeName, nodeCell}};
            for (qsizetype i = 0; i < shaped.columns->size() && i < row.size(); ++i) {
                const PGColumn& c = (*shaped.columns)[i];
                // Each cell takes the type its column got within this node, so merging the records
                // settles the types again across nodes: int8 from one and float8 from another give
                // float8.
                record.append({c.name, RedisCell{row[i], c.typeOID}});
            }
            records.append(std::move(record));
        }
    }
    // Without records there are no names to merge, so the node column is named here to keep the
    // table from having no columns.
    RowSink sink = records.isEmpty() ? RowSink(QStringList{nodeName}) : mergeRecords(records);
    ShapedReply r = fromSink(sink, command.verb);
    r.notices = notices;
    return r;
}

namespace redis {

// An absent type means nothing is known yet and gives way to the other. Int8 with float8 gives
// float8, either of them with numeric gives numeric, and other unequal types give text. Once a
// column is text it stays text, so the order of rows doesn't change the outcome.
std::optional<uint32_t> mergeColumnType(std::optional<uint32_t> column,
                                        std::optional<uint32_t> cell) {
    if (!column) {
        return cell;
    }
    if (!cell || *cell == *column) {
        return column;
    }
    auto numeric = [](uint32_t t) {
        return t == RedisType::int8 || t == RedisType::float8 || t == RedisType::numeric;
    };
    if (numeric(*column) && numeric(*cell)) {
        return (*column == RedisType::numeric || *cell == RedisType::numeric) ? RedisType::numeric
                                                                              : RedisType::float8;
    }
    return RedisType::text;
}

PGResultRef makeChunk(const QList<PGColumn>& columns, const QList<RedisRow>& rows) {
    PGResultBuilder builder(columns);
    const int columnCount = int(columns.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const RedisRow& row = rows[r];
        // Rows otherwise come into being through their cells, so without columns each must be
        // added explicitly to keep the row count.
        if (columnCount == 0) {
            builder.addRow();
            continue;
        }
        for (int c = 0; c < columnCount; ++c) {
            if (c < row.size() && row[c]) {
                builder.setCell(int(r), c, row[c]->constData(), int(row[c]->size()));
            } else {
                // A null is a null pointer with length -1, while an empty value has length 0, so
                // the two stay distinct. Cells missing from a short row are null as well.
                builder.setCell(int(r), c, nullptr, -1);
            }
        }
    }
    return builder.finish();
}

// Gives nothing for integers, collections and other non-text kinds, which callers use as their
// sign to fall back. An error counts as text, so a caller that must tell it apart has to test
// isError() first.
std::optional<QString> replyText(const RedisValue& value) {
    switch (value.kind()) {
    case RedisValue::Kind::simple:
    case RedisValue::Kind::error:
    case RedisValue::Kind::bigNumber:
    case RedisValue::Kind::verbatim:
    case RedisValue::Kind::bulk:
        return value.text();
    default:
        return std::nullopt;
    }
}

} // namespace redis

} // namespace velto
