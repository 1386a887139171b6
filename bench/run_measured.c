/* Runs one program and measures it from outside, as the whole-process
 * figures need it:
 *
 *   run_measured RESULT_FILE PRELOAD COMMAND [ARGUMENT...]
 *
 * COMMAND (a path, not looked up) runs as this process's only child, with
 * PRELOAD as its LD_PRELOAD (none when PRELOAD is empty) and otherwise this
 * process's environment and descriptors. When it has ended, RESULT_FILE
 * gets one line:
 *
 *   pid=P exit=E signal=S user_us=U sys_us=Y wall_us=W started_ns=T
 *
 * user and sys from wait4() on the child: its own CPU time and that of the
 * processes it waited for. wall from just before fork() to wait4()'s
 * return; started is that first moment on CLOCK_MONOTONIC, for a caller
 * that times an event of the child's own (a window shown) from it. SIGTERM, SIGINT and SIGHUP are passed on to the child. The exit
 * code is the child's, 128 + the signal that ended it, or 125 when this
 * program could not do its part.
 *
 * The benchmarks start it through scripts/without-clock-right: the wrapper
 * costs more CPU time than the programs measured (a shell and five sed
 * runs), and its cost lands in this program's own figures, not the child's.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile pid_t child = 0;

static void pass_on(int signal_number)
{
    if (child > 0)
        kill(child, signal_number);
}

static long long microseconds(const struct timeval* value)
{
    return (long long)value->tv_sec * 1000000 + value->tv_usec;
}

int main(int argc, char* argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: run_measured RESULT_FILE PRELOAD COMMAND [ARGUMENT...]\n");
        return 125;
    }
    const char* result_file = argv[1];
    const char* preload = argv[2];

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGHUP, &action, NULL);

    struct timespec started, ended;
    clock_gettime(CLOCK_MONOTONIC, &started);
    pid_t pid = fork();
    if (pid < 0) {
        perror("run_measured: fork");
        return 125;
    }
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        if (*preload != '\0')
            setenv("LD_PRELOAD", preload, 1);
        execv(argv[3], argv + 3);
        fprintf(stderr, "run_measured: cannot run %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }
    child = pid;

    int status = 0;
    struct rusage usage;
    pid_t waited;
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    clock_gettime(CLOCK_MONOTONIC, &ended);
    if (waited != pid) {
        perror("run_measured: wait4");
        return 125;
    }

    const long long wall_us = (long long)(ended.tv_sec - started.tv_sec) * 1000000 +
                              (ended.tv_nsec - started.tv_nsec) / 1000;
    const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    FILE* out = fopen(result_file, "w");
    if (out == NULL) {
        perror("run_measured: result file");
        return 125;
    }
    fprintf(out, "pid=%d exit=%d signal=%d user_us=%lld sys_us=%lld wall_us=%lld started_ns=%lld\n", (int)pid,
            exit_code, signal_number, microseconds(&usage.ru_utime), microseconds(&usage.ru_stime), wall_us,
            (long long)started.tv_sec * 1000000000 + started.tv_nsec);
    if (fclose(out) != 0) {
        perror("run_measured: result file");
        return 125;
    }
    return WIFEXITED(status) ? exit_code : 128 + signal_number;
}
