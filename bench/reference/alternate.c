/* Times programs as a judge starts them, in rounds that run each program in
 * turn, so that a drift of the machine's load reaches all of them alike:
 *
 *     alternate [--fresh DIR] [--new PREFIX] ROUNDS RUNS WARMUP INPUT PROGRAM ARGUMENTS... [-- INPUT PROGRAM ARGUMENTS...]...
 *
 * In each round each program runs WARMUP times untimed and then RUNS times
 * timed, one after the other, as a judge runs one program for all the tests
 * of a problem (a program run between two others' runs starts far slower).
 * Each run is a vfork, an exec with standard input from INPUT (standard
 * output and error to /dev/null) and a wait, timed from before the vfork to
 * after the wait. Prints, one a line in the order given, the median of each
 * program's round medians in seconds. The exit codes are not looked at.
 * With --fresh, the files in DIR are removed before every run, untimed, as a
 * judge gives each run a feedback directory of its own. With --new PREFIX,
 * every run gets a new empty directory PREFIX0, PREFIX1, ... instead (made
 * untimed), which an argument "{new}" names: each run is then a run of its
 * own to whatever tells runs apart by that directory. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { maxPrograms = 8 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static const char* fresh = NULL;
static const char* newPrefix = NULL;
static long newCount = 0;
static char newFolder[4096];

static void empty(const char* directory)
{
    DIR* folder = opendir(directory);
    if (folder == NULL) return;
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;)
        if (entry->d_name[0] != '.') unlinkat(dirfd(folder), entry->d_name, 0);
    closedir(folder);
}

static double once(const char* input, char** argv)
{
    if (fresh != NULL) empty(fresh);
    char* given[256];
    int words = 0;
    if (newPrefix != NULL) {
        snprintf(newFolder, sizeof newFolder, "%s%ld", newPrefix, newCount++);
        mkdir(newFolder, 0755);
        for (; argv[words] != NULL && words < 255; ++words) {
            given[words] = argv[words];
            if (strcmp(argv[words], "{new}") == 0) argv[words] = newFolder;
        }
    }
    double start = now();
    pid_t pid = vfork();
    if (pid == 0) {
        int in = open(input, O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    if (pid < 0) {
        perror("vfork");
        exit(2);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
    }
    double spent = now() - start;
    for (int i = 0; i < words; ++i) argv[i] = given[i];
    return spent;
}

static int byValue(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count)
{
    qsort(values, (size_t)count, sizeof(double), byValue);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv)
{
    while (argc > 2 && (strcmp(argv[1], "--fresh") == 0 || strcmp(argv[1], "--new") == 0)) {
        if (argv[1][2] == 'f') fresh = argv[2];
        else newPrefix = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 6) {
        fprintf(stderr, "usage: alternate [--fresh DIR] [--new PREFIX] ROUNDS RUNS WARMUP INPUT PROGRAM ARGUMENTS... "
                        "[-- INPUT PROGRAM ARGUMENTS...]...\n");
        return 2;
    }
    int rounds = atoi(argv[1]), runs = atoi(argv[2]), warmup = atoi(argv[3]);
    if (rounds <= 0 || runs <= 0) return 2;
    char* inputs[maxPrograms];
    char** programs[maxPrograms];
    int count = 0;
    for (int i = 4; i < argc && count < maxPrograms;) {
        inputs[count] = argv[i];
        programs[count] = argv + i + 1;
        int end = i + 1;
        while (end < argc && strcmp(argv[end], "--") != 0) ++end;
        argv[end] = NULL;
        ++count;
        i = end + 1;
    }
    double* runTimes = malloc(sizeof(double) * (size_t)runs);
    double* roundMedians = malloc(sizeof(double) * (size_t)rounds * (size_t)count);
    if (runTimes == NULL || roundMedians == NULL) return 2;
    for (int round = 0; round < rounds; ++round)
        for (int p = 0; p < count; ++p) {
            for (int run = 0; run < warmup; ++run) once(inputs[p], programs[p]);
            for (int run = 0; run < runs; ++run) runTimes[run] = once(inputs[p], programs[p]);
            roundMedians[p * rounds + round] = median(runTimes, runs);
        }
    for (int p = 0; p < count; ++p) printf("%.9f\n", median(roundMedians + p * rounds, rounds));
    return 0;
}
