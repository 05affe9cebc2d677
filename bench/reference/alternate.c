/* Times programs as a judge starts them, one run of each in turn, so that a
 * drift of the machine's load reaches all of them alike:
 *
 *     alternate RUNS WARMUP INPUT PROGRAM ARGUMENTS... [-- INPUT PROGRAM ARGUMENTS...]...
 *
 * Each run is a vfork, an exec with standard input from INPUT (standard
 * output and error to /dev/null) and a wait, timed from before the vfork to
 * after the wait. Prints the median of each program's RUNS runs in seconds,
 * one a line, in the order given. The exit codes are not looked at. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static double once(const char* input, char** argv)
{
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
    return now() - start;
}

static int byValue(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: alternate RUNS WARMUP INPUT PROGRAM ARGUMENTS... [-- INPUT PROGRAM ARGUMENTS...]...\n");
        return 2;
    }
    int runs = atoi(argv[1]), warmup = atoi(argv[2]);
    char* inputs[maxPrograms];
    char** programs[maxPrograms];
    int count = 0;
    for (int i = 3; i < argc && count < maxPrograms;) {
        inputs[count] = argv[i];
        programs[count] = argv + i + 1;
        int end = i + 1;
        while (end < argc && strcmp(argv[end], "--") != 0) ++end;
        argv[end < argc ? end : argc] = NULL;
        ++count;
        i = end + 1;
    }
    double* times = malloc(sizeof(double) * (size_t)(runs > 0 ? runs : 1) * (size_t)count);
    if (times == NULL || runs <= 0) return 2;
    for (int round = -warmup; round < runs; ++round)
        for (int p = 0; p < count; ++p) {
            double took = once(inputs[p], programs[p]);
            if (round >= 0) times[p * runs + round] = took;
        }
    for (int p = 0; p < count; ++p) {
        qsort(times + p * runs, (size_t)runs, sizeof(double), byValue);
        double median = runs % 2 ? times[p * runs + runs / 2]
                                 : (times[p * runs + runs / 2 - 1] + times[p * runs + runs / 2]) / 2;
        printf("%.9f\n", median);
    }
    return 0;
}
