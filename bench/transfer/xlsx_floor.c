/* The floor of the xlsx case: a plain single-threaded C program, linking libpq and zlib
 * alone, that reads the bench table over one COPY … TO STDOUT (FORMAT csv) and writes the
 * same workbook as ours: the sheet XML (bold frozen header row, column widths from the first
 * 200 rows, numbers and booleans typed, the rest inline strings, an auto filter) deflated
 * raw at zlib's default level as it is made, in a zip with the workbook's other parts.
 *
 * Usage: bench_transfer_xlsx_floor SELECT OUT ROWS; PG* settings from the environment.
 * Prints `result: rows N`. */

#include <libpq-fe.h>
#include <zlib.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kHeld = 200, kOut = 1 << 16 };

typedef struct {
    char* data;
    size_t size, cap;
} Buf;

static void put(Buf* b, const char* s, size_t n) {
    if (b->size + n > b->cap) {
        b->cap = (b->size + n) * 2;
        b->data = realloc(b->data, b->cap);
    }
    memcpy(b->data + b->size, s, n);
    b->size += n;
}
static void puts0(Buf* b, const char* s) {
    put(b, s, strlen(s));
}

static FILE* out;
static z_stream z;
static uint32_t crc, rawSize;
static unsigned char zbuf[kOut];

static void deflateSome(const char* s, size_t n, int flush) {
    crc = (uint32_t)crc32(crc, (const Bytef*)s, (uInt)n);
    rawSize += (uint32_t)n;
    z.next_in = (Bytef*)s;
    z.avail_in = (uInt)n;
    do {
        z.next_out = zbuf;
        z.avail_out = kOut;
        deflate(&z, flush);
        fwrite(zbuf, 1, kOut - z.avail_out, out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
}

typedef struct {
    char name[64];
    uint32_t crc, csize, size, offset;
} Entry;
static Entry entries[8];
static int entryCount;

static void le16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static void le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = (unsigned char)(v >> (8 * i));
    }
}

static void localHeader(Entry* e) {
    unsigned char h[30] = {0};
    le32(h, 0x04034b50);
    le16(h + 4, 20);
    le16(h + 8, 8);
    le32(h + 14, e->crc);
    le32(h + 18, e->csize);
    le32(h + 22, e->size);
    le16(h + 26, (unsigned)strlen(e->name));
    fwrite(h, 1, 30, out);
    fwrite(e->name, 1, strlen(e->name), out);
}

static void beginEntry(const char* name) {
    Entry* e = &entries[entryCount++];
    memset(e, 0, sizeof *e);
    strcpy(e->name, name);
    e->offset = (uint32_t)ftell(out);
    localHeader(e);
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    crc = (uint32_t)crc32(0, NULL, 0);
    rawSize = 0;
}

static void endEntry(void) {
    deflateSome("", 0, Z_FINISH);
    Entry* e = &entries[entryCount - 1];
    e->crc = crc;
    e->size = rawSize;
    e->csize = (uint32_t)z.total_out;
    deflateEnd(&z);
    const long end = ftell(out);
    fseek(out, (long)e->offset, SEEK_SET);
    localHeader(e);
    fseek(out, end, SEEK_SET);
}

static void entry(const char* name, const char* text) {
    beginEntry(name);
    deflateSome(text, strlen(text), Z_NO_FLUSH);
    endEntry();
}

static void finishZip(void) {
    const uint32_t start = (uint32_t)ftell(out);
    for (int i = 0; i < entryCount; ++i) {
        const Entry* e = &entries[i];
        unsigned char h[46] = {0};
        le32(h, 0x02014b50);
        le16(h + 4, 20);
        le16(h + 6, 20);
        le16(h + 10, 8);
        le32(h + 16, e->crc);
        le32(h + 20, e->csize);
        le32(h + 24, e->size);
        le16(h + 28, (unsigned)strlen(e->name));
        le32(h + 42, e->offset);
        fwrite(h, 1, 46, out);
        fwrite(e->name, 1, strlen(e->name), out);
    }
    const uint32_t end = (uint32_t)ftell(out);
    unsigned char r[22] = {0};
    le32(r, 0x06054b50);
    le16(r + 8, (unsigned)entryCount);
    le16(r + 10, (unsigned)entryCount);
    le32(r + 12, end - start);
    le32(r + 16, start);
    fwrite(r, 1, 22, out);
}

#define DECL "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
#define MAIN "http://schemas.openxmlformats.org/spreadsheetml/2006/main"

/* The bench table's columns: id int, name text, amount numeric, at timestamptz, flag bool. */
enum Kind { number, text, boolean };
static const enum Kind kinds[5] = {number, text, number, text, boolean};
static const char* const names[5] = {"id", "name", "amount", "at", "flag"};
static const char letters[5] = {'A', 'B', 'C', 'D', 'E'};

static int isNumber(const char* s, size_t n) {
    size_t i = 0;
    int significant = 0, leading = 1, any = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    for (int part = 0; part < 2; ++part) {
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            any = 1;
            if (s[i] != '0') {
                leading = 0;
            }
            significant += !leading;
            ++i;
        }
        if (part == 0 && i < n && s[i] == '.') {
            ++i;
        } else {
            break;
        }
    }
    return any && i == n && significant <= 15;
}

static void escaped(Buf* b, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)s[i];
        switch (c) {
        case '&':
            puts0(b, "&amp;");
            break;
        case '<':
            puts0(b, "&lt;");
            break;
        case '>':
            puts0(b, "&gt;");
            break;
        case '"':
            puts0(b, "&quot;");
            break;
        default:
            if (c >= 32 || c == '\t' || c == '\n' || c == '\r') {
                put(b, s + i, 1);
            }
        }
    }
}

static Buf sheet, held;
static long long rowNumber;
static long widths[5];
static int heldRows;
static Buf field;
static const char* cells[5];
static size_t cellSizes[5];
static Buf record;
static size_t cellStarts[5];
static int cellCount;

static void startSheetData(void) {
    puts0(&sheet, "<cols>");
    for (int i = 0; i < 5; ++i) {
        long w = widths[i] < 6 ? 6 : widths[i] > 60 ? 60 : widths[i];
        char t[128];
        snprintf(t, sizeof t, "<col min=\"%d\" max=\"%d\" width=\"%ld\" customWidth=\"1\"/>", i + 1,
                 i + 1, w + 1);
        puts0(&sheet, t);
    }
    puts0(&sheet, "</cols><sheetData>");
    put(&sheet, held.data, held.size);
    held.size = 0;
    heldRows = -1;
}

static void flushSheet(int last) {
    deflateSome(sheet.data, sheet.size, last ? Z_FINISH : Z_NO_FLUSH);
    sheet.size = 0;
}

static void addRow(const char* const* values, const size_t* sizes, const int* present, int header) {
    Buf* b = heldRows >= 0 ? &held : &sheet;
    char num[32];
    const int r = snprintf(num, sizeof num, "%lld", ++rowNumber);
    puts0(b, "<row r=\"");
    put(b, num, (size_t)r);
    puts0(b, "\">");
    for (int i = 0; i < 5; ++i) {
        if (!present[i]) {
            continue;
        }
        puts0(b, "<c r=\"");
        put(b, &letters[i], 1);
        put(b, num, (size_t)r);
        if (!header && kinds[i] == number && isNumber(values[i], sizes[i])) {
            puts0(b, "\"><v>");
            put(b, values[i], sizes[i]);
            puts0(b, "</v></c>");
        } else if (!header && kinds[i] == boolean && sizes[i] == 1 &&
                   (values[i][0] == 't' || values[i][0] == 'f')) {
            puts0(b, values[i][0] == 't' ? "\" t=\"b\"><v>1</v></c>" : "\" t=\"b\"><v>0</v></c>");
        } else {
            puts0(b, header ? "\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                            : "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
            escaped(b, values[i], sizes[i]);
            puts0(b, "</t></is></c>");
        }
        if (heldRows >= 0) {
            const long w = (long)sizes[i] + (header ? 2 : 1);
            if (w > widths[i]) {
                widths[i] = w;
            }
        }
    }
    puts0(b, "</row>");
    if (heldRows >= 0 && ++heldRows >= kHeld) {
        startSheetData();
    }
    if (sheet.size > (1 << 20)) {
        flushSheet(0);
    }
}

/* COPY's CSV: a field is quoted when it must be, "" inside; an unquoted empty field is NULL. */
static int inQuotes, pendingQuote, quoted;
static int present[5];

static void endField(void) {
    if (cellCount < 5) {
        cellStarts[cellCount] = record.size;
        put(&record, field.data ? field.data : "", field.size);
        cellSizes[cellCount] = field.size;
        present[cellCount] = field.size > 0 || quoted;
        ++cellCount;
    }
    field.size = 0;
    quoted = 0;
}

static void endRecord(void) {
    for (int i = 0; i < cellCount; ++i) {
        cells[i] = record.data + cellStarts[i];
    }
    for (int i = cellCount; i < 5; ++i) {
        present[i] = 0;
    }
    addRow(cells, cellSizes, present, 0);
    record.size = 0;
    cellCount = 0;
}

static void feed(const char* p, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (inQuotes) {
            if (!pendingQuote) {
                if (c == '"') {
                    pendingQuote = 1;
                } else {
                    put(&field, &c, 1);
                }
                continue;
            }
            pendingQuote = 0;
            if (c == '"') {
                put(&field, "\"", 1);
                continue;
            }
            inQuotes = 0;
        } else if (c == '"' && field.size == 0 && !quoted) {
            quoted = inQuotes = 1;
            continue;
        }
        if (c == ',') {
            endField();
        } else if (c == '\n') {
            endField();
            endRecord();
        } else {
            put(&field, &c, 1);
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s SELECT OUT ROWS\n", argv[0]);
        return 2;
    }
    PGconn* c = PQconnectdb("");
    if (PQstatus(c) != CONNECTION_OK) {
        fprintf(stderr, "%s", PQerrorMessage(c));
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    entry("[Content_Types].xml",
          DECL "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
               "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
               "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>");
    entry("_rels/.rels",
          DECL "<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
               "officeDocument/2006/relationships/officeDocument\" "
               "Target=\"xl/workbook.xml\"/></Relationships>");
    entry("xl/workbook.xml",
          DECL "<workbook xmlns=\"" MAIN "\" xmlns:r=\"http://schemas.openxmlformats.org/"
               "officeDocument/2006/relationships\"><sheets><sheet name=\"Export\" "
               "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    entry("xl/_rels/workbook.xml.rels",
          DECL "<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
               "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
               "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
               "</Relationships>");
    entry("xl/styles.xml",
          DECL "<styleSheet xmlns=\"" MAIN "\"><fonts count=\"2\"><font><sz val=\"12\"/><name "
               "val=\"Calibri\"/></font><font><b/><sz val=\"12\"/><name val=\"Calibri\"/></font>"
               "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
               "<fill><patternFill patternType=\"gray125\"/></fill></fills><borders "
               "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
               "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
               "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"2\"><xf numFmtId=\"0\" "
               "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"0\" "
               "fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
               "</styleSheet>");

    beginEntry("xl/worksheets/sheet1.xml");
    puts0(&sheet, DECL "<worksheet xmlns=\"" MAIN "\"><sheetViews><sheetView workbookViewId=\"0\">"
                       "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                       "state=\"frozen\"/></sheetView></sheetViews>");
    size_t sizes[5];
    int all[5];
    for (int i = 0; i < 5; ++i) {
        sizes[i] = strlen(names[i]);
        widths[i] = (long)sizes[i] + 2;
        all[i] = 1;
    }
    addRow(names, sizes, all, 1);

    char* sql = malloc(strlen(argv[1]) + 64);
    sprintf(sql, "COPY (%s) TO STDOUT WITH (FORMAT csv)", argv[1]);
    PGresult* r = PQexec(c, sql);
    if (PQresultStatus(r) != PGRES_COPY_OUT) {
        fprintf(stderr, "%s", PQresultErrorMessage(r));
        return 1;
    }
    PQclear(r);
    char* block = NULL;
    int n = 0;
    while ((n = PQgetCopyData(c, &block, 0)) > 0) {
        feed(block, n);
        PQfreemem(block);
    }
    r = PQgetResult(c);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        fprintf(stderr, "%s", PQresultErrorMessage(r));
        return 1;
    }
    const long long rows = atoll(PQcmdTuples(r));
    PQclear(r);
    if (heldRows >= 0) {
        startSheetData();
    }
    char tail[128];
    snprintf(tail, sizeof tail, "</sheetData><autoFilter ref=\"A1:E%lld\"/></worksheet>",
             rowNumber);
    puts0(&sheet, tail);
    flushSheet(0);
    endEntry();
    finishZip();
    fclose(out);
    PQfinish(c);
    printf("result: rows %lld\n", rows);
    return rows == atoll(argv[3]) ? 0 : 2;
}
