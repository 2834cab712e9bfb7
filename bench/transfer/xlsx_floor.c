/* The floors of the xlsx case: plain C programs linking zlib alone that write the same
 * workbook as ours, byte for byte, from the same rows. psql, a process of its own as ours'
 * connection is a thread of its own, runs the same COPY … TO STDOUT (FORMAT csv) into a pipe;
 * the floor reads the rows from it, writes the sheet XML (bold frozen header row, column
 * widths from the first 200 rows, numbers and booleans typed, the rest inline strings, an auto
 * filter) and deflates it raw at zlib's default level into a zip with the workbook's other
 * parts:
 *   THREADS 1: one thread does all of it;
 *   THREADS 2: one thread reads the rows and writes the sheet XML, a second deflates it and
 *              writes the file, with at most three 1 MiB buffers waiting between them, as
 *              ours does.
 *
 * Usage: bench_transfer_xlsx_floor THREADS OUT ROWS PSQL SELECT; PG* settings from the
 * environment. Prints `result: rows N`. */

#include <zlib.h>

#include <pthread.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Streams CSV records from a child process through sheet XML into a zip entry, so memory does not
   grow with the number of rows. main writes the small fixed parts first, then opens the sheet's
   entry, sends the header and the records through addRow, and closes the entry before the zip's
   directory. addRow collects rows in `held` until the column widths are settled and in `sheet`
   from then on; passSheet moves full buffers to the deflate stream, directly or through a locked
   queue. All zip bytes go to the global `out`, so with two threads only the deflating one may
   write from its start until finishSheet returns. */
extern char** environ;

/* kHeld counts the header row too, so the widths come from the header and up to 199 records.
   kFlush is the size past which the sheet buffer is handed on. kWindow is deflate's output chunk
   and also the slack reserved beyond kFlush. A change of kColumns must also reach kinds, names,
   letters and the E in the auto filter's range. */
enum { kHeld = 200, kFlush = 1 << 20, kWindow = 1 << 16, kColumns = 5, kWaiting = 3 };

/* Ends the whole process from whichever thread calls it, so callers need no error return; a partly
   written workbook stays on disk. */
static void fail(const char* what) {
    fprintf(stderr, "floor: %s\n", what);
    exit(1);
}

/* A growing byte buffer without a terminating NUL. All zeros is a valid empty one, because realloc
   accepts NULL. */
typedef struct {
    char* data;
    size_t size, cap;
} Buf;

static void reserve(Buf* b, size_t more) {
    if (b->size + more > b->cap) {
        /* Doubling the needed size keeps repeated appends cheap: with size 100, cap 120 and 50
           more bytes, the new cap is 300. The block may move, so pointers into data do not survive
           this call. */
        b->cap = (b->size + more) * 2;
        b->data = realloc(b->data, b->cap);
        if (!b->data) {
            fail("out of memory");
        }
    }
}
static inline void put(Buf* b, const char* s, size_t n) {
    reserve(b, n);
    memcpy(b->data + b->size, s, n);
    b->size += n;
}
/* Takes string literals only: sizeof of a char pointer would give the pointer's size instead of
   the text's length. */
#define PUTS(b, literal) put((b), (literal), sizeof(literal) - 1)

/* ---- the file: a zip whose entries are deflated as they come ---- */

static FILE* out;

/* Sizes and offsets have 32 bits, as in a zip without the 64-bit extension, so they must stay
   below 4 GiB. A name has room for 63 bytes and its NUL. */
typedef struct {
    char name[64];
    uint32_t crc, csize, size, offset;
} Entry;
/* main opens six entries; beginEntry does not check the bound, so further parts need room here. */
static Entry entries[8];
static int entryCount;

/* Writing byte by byte gives little-endian fields on any host: 0x0800 becomes 00 08. */
static void le16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static void le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = (unsigned char)(v >> (8 * i));
    }
}

/* Version 20, UTF-8 names, deflated, time 0 and date 1980-01-01: what ours writes. */
static void localHeader(const Entry* e) {
    unsigned char h[30] = {0};
    le32(h, 0x04034b50);
    le16(h + 4, 20);
    le16(h + 6, 0x0800);
    le16(h + 8, 8);
    /* The day is in the low five bits and the month above them: 1 * 32 + 1 = 0x21, with year 0
       standing for 1980. The time at offset 10 stays zero. */
    le16(h + 12, 0x0021);
    /* These three are still zero when beginEntry writes the header; endEntry writes it again with
       the real values. */
    le32(h + 14, e->crc);
    le32(h + 18, e->csize);
    le32(h + 22, e->size);
    le16(h + 26, (unsigned)strlen(e->name));
    fwrite(h, 1, 30, out);
    fwrite(e->name, 1, strlen(e->name), out);
}

/* crc and size cover the bytes before compression; the compressed count is z.total_out. */
typedef struct {
    z_stream z;
    uint32_t crc, size;
    unsigned char window[kWindow];
} Deflating;

/* Compresses n bytes and writes whatever output is ready. `last` ends the stream, so it must be
   passed exactly once per entry, with the final call. */
static void deflateSome(Deflating* d, const char* s, size_t n, int last) {
    d->crc = (uint32_t)crc32(d->crc, (const Bytef*)s, (uInt)n);
    d->size += (uint32_t)n;
    d->z.next_in = (Bytef*)s;
    d->z.avail_in = (uInt)n;
    int rc;
    do {
        d->z.next_out = d->window;
        d->z.avail_out = kWindow;
        rc = deflate(&d->z, last ? Z_FINISH : Z_NO_FLUSH);
        /* Z_BUF_ERROR is let through on purpose: when the output ended exactly at a full window,
           the extra call finds nothing to do, leaves avail_out at kWindow and the loop ends. */
        if (rc == Z_STREAM_ERROR) {
            fail("deflate failed");
        }
        fwrite(d->window, 1, kWindow - d->z.avail_out, out);
    } while (d->z.avail_out == 0 || (last && rc != Z_STREAM_END));
}

/* Entries cannot overlap: endEntry completes the newest one, and the data has to follow its header
   directly. */
static void beginEntry(Deflating* d, const char* name) {
    Entry* e = &entries[entryCount++];
    memset(e, 0, sizeof *e);
    strcpy(e->name, name);
    /* Taken before the header is written, since the directory must point at the header and
       endEntry seeks back to it. */
    e->offset = (uint32_t)ftell(out);
    localHeader(e);
    memset(&d->z, 0, sizeof d->z);
    /* Negative window bits select raw deflate with a 32 KiB window and no zlib header or checksum,
       which is the form a zip entry holds. */
    if (deflateInit2(&d->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        fail("deflateInit2 failed");
    }
    d->crc = (uint32_t)crc32(0, NULL, 0);
    d->size = 0;
}

/* Needs a stream already ended by a `last` call; before that total_out and the CRC are not final. */
static void endEntry(Deflating* d) {
    Entry* e = &entries[entryCount - 1];
    e->crc = d->crc;
    e->size = d->size;
    e->csize = (uint32_t)d->z.total_out;
    deflateEnd(&d->z);
    const long end = ftell(out);
    /* The header is overwritten in place, which fits because the name, and so the length, is
       unchanged. The output must therefore be seekable, not a pipe. */
    fseek(out, (long)e->offset, SEEK_SET);
    localHeader(e);
    /* Back to the end, or the next entry would overwrite this one's data. */
    fseek(out, end, SEEK_SET);
}

static void entry(const char* name, const char* text) {
    /* One static stream serves all the small parts in turn, as beginEntry resets it each time. */
    static Deflating d;
    beginEntry(&d, name);
    deflateSome(&d, text, strlen(text), 1);
    endEntry(&d);
}

/* Writes the central directory, one record per entry, and then the end record that readers look
   for first. All entries must be closed by now, because their sizes and CRCs are copied from the
   table. */
static void finishZip(void) {
    const uint32_t start = (uint32_t)ftell(out);
    for (int i = 0; i < entryCount; ++i) {
        const Entry* e = &entries[i];
        unsigned char h[46] = {0};
        le32(h, 0x02014b50);
        le16(h + 4, 20);
        le16(h + 6, 20);
        le16(h + 8, 0x0800);
        le16(h + 10, 8);
        le16(h + 14, 0x0021);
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
    /* The count appears twice: entries on this disk and entries in total, which are equal in a
       one-file archive. */
    le16(r + 8, (unsigned)entryCount);
    le16(r + 10, (unsigned)entryCount);
    le32(r + 12, end - start);
    le32(r + 16, start);
    fwrite(r, 1, 22, out);
}

/* ---- the sheet's deflater: on this thread, or on one of its own ---- */

static int threaded;
static Deflating sheetStream;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* One condition serves every event: a buffer queued, a slot freed, finishing and finished. That is
   why signals are broadcast and each waiter rechecks its own condition in a loop. */
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
/* Oldest buffer first. The queue, its count and both flags below are accessed only under `lock`; a
   queued Buf owns its data. */
static Buf waiting[kWaiting + 1];
static int waitingCount, finishing, finished;

static void* deflater(void* unused) {
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&lock);
        while (waitingCount == 0 && !finishing) {
            pthread_cond_wait(&changed, &lock);
        }
        /* Checked after the wait, so buffers queued before `finishing` was set are still
           compressed before the thread leaves. */
        if (waitingCount == 0) {
            pthread_mutex_unlock(&lock);
            break;
        }
        Buf b = waiting[0];
        memmove(waiting, waiting + 1, sizeof(Buf) * (size_t)(waitingCount - 1));
        --waitingCount;
        /* Wakes passSheet if it is waiting for a free slot. */
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&lock);
        /* Runs outside the lock, so the other thread can build and queue the next buffer
           meanwhile. The buffer belongs to this thread now, which frees it. */
        deflateSome(&sheetStream, b.data, b.size, 0);
        free(b.data);
    }
    /* Empty input with `last` set flushes what deflate still holds and ends the stream. */
    deflateSome(&sheetStream, "", 0, 1);
    pthread_mutex_lock(&lock);
    finished = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    return NULL;
}

/* Hands the sheet's bytes so far over and leaves `sheet` empty. */
static void passSheet(Buf* sheet) {
    if (!threaded) {
        deflateSome(&sheetStream, sheet->data, sheet->size, 0);
        sheet->size = 0;
        return;
    }
    pthread_mutex_lock(&lock);
    /* Holds the XML writer back when compression is slower; without this the queue would grow with
       the result. */
    while (waitingCount >= kWaiting) {
        pthread_cond_wait(&changed, &lock);
    }
    /* Copying the struct hands the allocation to the queue. The pointer must then be dropped
       below, or both threads would use the same memory. */
    waiting[waitingCount++] = *sheet;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    sheet->data = NULL;
    sheet->size = sheet->cap = 0;
    /* On an empty buffer reserve doubles the request, so this gives 2 * (1 MiB + 64 KiB) = 2228224
       bytes. */
    reserve(sheet, kFlush + kWindow);
}

static void finishSheet(Buf* sheet) {
    passSheet(sheet);
    if (!threaded) {
        deflateSome(&sheetStream, "", 0, 1);
        return;
    }
    pthread_mutex_lock(&lock);
    /* Set only after the last buffer is queued, so the deflater cannot end the stream early. */
    finishing = 1;
    pthread_cond_broadcast(&changed);
    /* After this wait the stream is complete and endEntry may read its totals. */
    while (!finished) {
        pthread_cond_wait(&changed, &lock);
    }
    pthread_mutex_unlock(&lock);
}

/* ---- the sheet XML ---- */

/* The bench table's columns: id int, name text, amount numeric, at timestamptz, flag bool. */
enum Kind { number, text, boolean };
static const enum Kind kinds[kColumns] = {number, text, number, text, boolean};
static const char* const names[kColumns] = {"id", "name", "amount", "at", "flag"};
static const char letters[kColumns] = {'A', 'B', 'C', 'D', 'E'};

/* Accepts an optional sign, digits and at most one point, with up to 15 significant digits, the
   precision a spreadsheet's double keeps. Anything else, such as NaN or 1e5, becomes a text cell
   with its characters intact. */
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
            /* Zeros count only after the first other digit: -0.00120 has three significant digits
               (1, 2, 0), while 1234567890123456 has 16 and stays text. */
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
    size_t plain = 0;
    while (plain < n) {
        /* The unsigned type matters: as negative chars, UTF-8 bytes above 127 would fall below 32
           and be dropped. */
        const unsigned char c = (unsigned char)s[plain];
        if (c < 32 || c == '&' || c == '<' || c == '>' || c == '"') {
            break;
        }
        ++plain;
    }
    /* The stretch before the first special byte is copied in one go, which for most plain values
       is the whole field. */
    put(b, s, plain);
    for (size_t i = plain; i < n; ++i) {
        const unsigned char c = (unsigned char)s[i];
        switch (c) {
        case '&':
            PUTS(b, "&amp;");
            break;
        case '<':
            PUTS(b, "&lt;");
            break;
        case '>':
            PUTS(b, "&gt;");
            break;
        case '"':
            PUTS(b, "&quot;");
            break;
        default:
            /* Other control characters are left out, because XML 1.0 cannot hold them even when
               escaped. */
            if (c >= 32 || c == '\t' || c == '\n' || c == '\r') {
                put(b, s + i, 1);
            }
        }
    }
}

/* `held` keeps finished row XML back because the cols element has to come before sheetData, and
   the widths are known only after those rows. */
static Buf sheet, held;
static long long rowNumber;
static long widths[kColumns];
/* Counts held rows, header included; -1 means sheetData has begun and rows go straight to `sheet`. */
static int heldRows;

static void startSheetData(void) {
    PUTS(&sheet, "<cols>");
    for (int i = 0; i < kColumns; ++i) {
        /* Clamped to 6 through 60, then written plus one: a measured 4 gives width 7, a measured
           75 gives 61. */
        const long w = widths[i] < 6 ? 6 : widths[i] > 60 ? 60 : widths[i];
        char t[128];
        const int n =
            snprintf(t, sizeof t, "<col min=\"%d\" max=\"%d\" width=\"%ld\" customWidth=\"1\"/>",
                     i + 1, i + 1, w + 1);
        put(&sheet, t, (size_t)n);
    }
    PUTS(&sheet, "</cols><sheetData>");
    put(&sheet, held.data, held.size);
    held.size = 0;
    heldRows = -1;
}

/* The digits of n, written backwards from `end`; answers where they start. */
static char* digits(long long n, char* end) {
    /* The body runs at least once, so 0 yields one digit. n must not be negative. */
    do {
        *--end = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    return end;
}

static void addRow(const char* const* values, const size_t* sizes, const int* present, int header) {
    /* Chosen before the row is counted, so the row that reaches kHeld still lands in `held` and
       startSheetData copies it with the others. */
    Buf* b = heldRows >= 0 ? &held : &sheet;
    char scratch[24];
    char* const scratchEnd = scratch + sizeof scratch;
    const char* num = digits(++rowNumber, scratchEnd);
    const size_t r = (size_t)(scratchEnd - num);
    reserve(b, 64 + r);
    PUTS(b, "<row r=\"");
    put(b, num, r);
    PUTS(b, "\">");
    for (int i = 0; i < kColumns; ++i) {
        /* A NULL leaves no cell at all; the reference on each later cell keeps it in its own
           column. */
        if (!present[i]) {
            continue;
        }
        PUTS(b, "<c r=\"");
        put(b, &letters[i], 1);
        put(b, num, r);
        if (!header && kinds[i] == number && isNumber(values[i], sizes[i])) {
            PUTS(b, "\"><v>");
            put(b, values[i], sizes[i]);
            PUTS(b, "</v></c>");
        } else if (!header && kinds[i] == boolean && sizes[i] == 1 &&
                   (values[i][0] == 't' || values[i][0] == 'f')) {
            if (values[i][0] == 't') {
                PUTS(b, "\" t=\"b\"><v>1</v></c>");
            } else {
                PUTS(b, "\" t=\"b\"><v>0</v></c>");
            }
        } else {
            if (header) {
                /* s="1" picks the second cellXfs entry of styles.xml, the one with the bold font. */
                PUTS(b, "\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
            } else {
                PUTS(b, "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
            }
            escaped(b, values[i], sizes[i]);
            PUTS(b, "</t></is></c>");
        }
        if (heldRows >= 0) {
            /* Measured in bytes of the raw value, so multi-byte UTF-8 text counts wider than its
               characters. */
            const long w = (long)sizes[i] + (header ? 2 : 1);
            if (w > widths[i]) {
                widths[i] = w;
            }
        }
    }
    PUTS(b, "</row>");
    /* Once heldRows is -1 the first test fails and the counter is no longer incremented. */
    if (heldRows >= 0 && ++heldRows >= kHeld) {
        startSheetData();
    }
    /* Tested only between rows, so a buffer may pass kFlush by up to a row. */
    if (sheet.size > kFlush) {
        passSheet(&sheet);
    }
}

/* ---- COPY's CSV from the pipe: a field is quoted when it must be, "" inside; an unquoted
 * empty field is NULL; a record ends at a line feed outside quotes. ---- */

static long long records;

/* The line feed that ends the record at `p`: the first with an even number of quotes before
 * it in the record (a doubled quote counts two); NULL when it is not here yet. */
static char* recordEnd(char* p, char* end) {
    int quotes = 0;
    for (char* segment = p;;) {
        char* feed = memchr(segment, '\n', (size_t)(end - segment));
        if (!feed) {
            return NULL;
        }
        /* In a,"x⏎y",1⏎ (⏎ a line feed) the first feed has one quote before it and is skipped; the
           second has two and ends the record. */
        for (char* q = segment; (q = memchr(q, '"', (size_t)(feed - q))) != NULL; ++q) {
            ++quotes;
        }
        if (quotes % 2 == 0) {
            return feed;
        }
        segment = feed + 1;
    }
}

/* Reads the record at `p` (whole, before `end`) into cells, unquoting in place; answers
 * where the next one starts. */
static char* record(char* p, char* end) {
    const char* cells[kColumns];
    size_t sizes[kColumns];
    int present[kColumns];
    int count = 0;
    for (;;) {
        char* start = p;
        size_t size = 0;
        int quoted = 0;
        if (p < end && *p == '"') {
            quoted = 1;
            /* `to` writes while p reads. Unquoting only shrinks the text, so `to` never overtakes
               p and no second buffer is needed. */
            char* to = ++p;
            for (;;) {
                while (p < end && *p != '"') {
                    *to++ = *p++;
                }
                if (p >= end) {
                    fail("a quote is not closed"); /* recordEnd found the record whole */
                }
                if (p + 1 < end && p[1] == '"') {
                    *to++ = '"';
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            /* `start` is still on the opening quote, hence the minus one: "a""b" leaves a"b with
               size 3. */
            size = (size_t)(to - start - 1);
            ++start;
        } else {
            while (p < end && *p != ',' && *p != '\n') {
                ++p;
            }
            size = (size_t)(p - start);
        }
        if (p >= end) {
            fail("a record does not end in a line feed");
        }
        /* Fields past the fifth are parsed but dropped, which keeps p in step with the record. */
        if (count < kColumns) {
            cells[count] = start;
            sizes[count] = size;
            /* The quotes tell an empty string from NULL: "" is present with size 0, an empty
               unquoted field is absent. */
            present[count] = size > 0 || quoted;
            ++count;
        }
        if (*p++ == '\n') {
            break;
        }
    }
    for (int i = count; i < kColumns; ++i) {
        present[i] = 0;
    }
    addRow(cells, sizes, present, 0);
    ++records;
    return p;
}

static void readRows(int fd) {
    Buf in = {0};
    reserve(&in, 1 << 20);
    size_t begin = 0;
    for (;;) {
        /* Each read gets at least 64 KiB of room. The unread rest moves to the front first, and
           the buffer grows only if that was not enough, as with a very long record. */
        if (in.cap - in.size < (1 << 16)) {
            if (begin > 0) {
                memmove(in.data, in.data + begin, in.size - begin);
                in.size -= begin;
                begin = 0;
            }
            reserve(&in, 1 << 16);
        }
        const ssize_t n = read(fd, in.data + in.size, in.cap - in.size);
        if (n < 0) {
            fail("cannot read psql's output");
        }
        if (n == 0) {
            break;
        }
        in.size += (size_t)n;
        char* p = in.data + begin;
        char* const end = in.data + in.size;
        /* Only whole records are parsed; a partial one stays in the buffer, and recordEnd scans it
           again from its start after the next read. */
        for (char* last; p < end && (last = recordEnd(p, end)) != NULL;) {
            p = record(p, last + 1);
        }
        begin = (size_t)(p - in.data);
    }
    if (begin != in.size) {
        fail("psql's output ends inside a record");
    }
    free(in.data);
}

/* ---- psql, a process of its own ---- */

static pid_t startPsql(const char* psql, const char* select, int* fd) {
    int fds[2];
    if (pipe(fds) != 0) {
        fail("pipe failed");
    }
    /* The text around the SELECT takes 30 characters and a NUL, so 64 extra bytes are enough. The
       SELECT is placed inside parentheses and must not end in a semicolon. */
    char* copy = malloc(strlen(select) + 64);
    sprintf(copy, "COPY (%s) TO STDOUT (FORMAT csv)", select);
    /* -X skips the user's psqlrc, whose settings or output could otherwise alter the CSV. */
    char* argv[] = {(char*)psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", copy, NULL};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    if (posix_spawnp(&pid, psql, &actions, NULL, argv, environ) != 0) {
        fail("cannot start psql");
    }
    posix_spawn_file_actions_destroy(&actions);
    /* The parent must close its copy of the write end, or read would never report the end of the
       output. */
    close(fds[1]);
    free(copy);
    *fd = fds[0];
    return pid;
}

int main(int argc, char** argv) {
    if (argc < 6 || (strcmp(argv[1], "1") != 0 && strcmp(argv[1], "2") != 0)) {
        fprintf(stderr, "usage: %s 1|2 OUT ROWS PSQL SELECT\n", argv[0]);
        return 2;
    }
    threaded = argv[1][0] == '2';
    int fd = -1;
    const pid_t psql = startPsql(argv[4], argv[5], &fd);
    out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
#define DECL "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
#define MAIN "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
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

    /* Done before the thread starts, because it writes the header to `out` and sets up the stream
       the thread then uses. */
    beginEntry(&sheetStream, "xl/worksheets/sheet1.xml");
    pthread_t thread;
    if (threaded && pthread_create(&thread, NULL, deflater, NULL) != 0) {
        fail("cannot start the deflating thread");
    }
    reserve(&sheet, kFlush + kWindow);
    PUTS(&sheet, DECL "<worksheet xmlns=\"" MAIN "\"><sheetViews><sheetView workbookViewId=\"0\">"
                      "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                      "state=\"frozen\"/></sheetView></sheetViews>");
    size_t sizes[kColumns];
    int all[kColumns];
    for (int i = 0; i < kColumns; ++i) {
        sizes[i] = strlen(names[i]);
        widths[i] = (long)sizes[i] + 2;
        all[i] = 1;
    }
    addRow(names, sizes, all, 1);

    readRows(fd);
    close(fd);
    int status = 0;
    /* Waits only after the pipe is drained; earlier, psql could block on a full pipe and never
       exit. The status matters because a failed query can still end its output at a record
       boundary. */
    if (waitpid(psql, &status, 0) != psql || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("psql failed");
    }
    /* With fewer than kHeld rows nothing has started the sheet data yet, so the held rows are
       written now. */
    if (heldRows >= 0) {
        startSheetData();
    }
    char tail[128];
    /* rowNumber includes the header, so 1000 records give A1:E1001. */
    const int n = snprintf(tail, sizeof tail,
                           "</sheetData><autoFilter ref=\"A1:E%lld\"/></worksheet>", rowNumber);
    put(&sheet, tail, (size_t)n);
    finishSheet(&sheet);
    if (threaded) {
        pthread_join(thread, NULL);
    }
    endEntry(&sheetStream);
    finishZip();
    /* Buffered bytes may reach the disk only here, so a full disk can first show up in this
       result. */
    if (fclose(out) != 0) {
        fail("cannot write the workbook");
    }
    printf("result: rows %lld\n", records);
    /* Status 2 reports a row count other than the expected one, even though the workbook itself
       was completed. */
    return records == atoll(argv[3]) ? 0 : 2;
}
