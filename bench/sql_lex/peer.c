/* The peer: sqlite3_complete over a whole file's text, in a plain C program linking SQLite
 * alone. Prints "result: seconds S" (this thread's CPU time, page faults included). */

#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double cpuNow(void) {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f || fseek(f, 0, SEEK_END) != 0) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const long size = ftell(f);
    rewind(f);
    char* text = malloc((size_t)size + 1);
    if (!text || fread(text, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    text[size] = '\0';
    fclose(f);
    const double t0 = cpuNow();
    const int complete = sqlite3_complete(text);
    const double t1 = cpuNow();
    printf("result: seconds %.9f\nresult: complete %d\n", t1 - t0, complete);
    free(text);
    return 0;
}
