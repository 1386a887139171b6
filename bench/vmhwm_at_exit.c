/* Preloaded (LD_PRELOAD) into each program that the whole-process figures
 * measure: when the program ends through exit() or a return from main, this
 * appends one line, "PID VMHWM_KIB COMM", to the file that
 * NETCLOCK_BENCH_VMHWM_FILE names. The peak resident memory comes from the
 * process itself (VmHWM in /proc/self/status) because a child's ru_maxrss
 * on Linux starts from its parent's peak. System calls only, no stdio and
 * no malloc, so that taking the figure does not change it; and C, so that
 * it brings no library of its own into the program. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static ssize_t read_file(const char* path, char* buffer, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got + 1 < size) {
        ssize_t n = read(fd, buffer + got, size - 1 - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    buffer[got] = '\0';
    return (ssize_t)got;
}

static size_t put_number(char* out, unsigned long value)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

__attribute__((destructor)) static void record_peak(void)
{
    const char* record = getenv("NETCLOCK_BENCH_VMHWM_FILE");
    if (record == NULL || *record == '\0')
        return;
    char status[16384];
    if (read_file("/proc/self/status", status, sizeof status) <= 0)
        return;
    const char* field = strstr(status, "\nVmHWM:");
    if (field == NULL)
        return;
    field += 7;
    while (*field == ' ' || *field == '\t')
        ++field;
    unsigned long peak = 0;
    for (; *field >= '0' && *field <= '9'; ++field)
        peak = peak * 10 + (unsigned long)(*field - '0');

    char comm[64];
    if (read_file("/proc/self/comm", comm, sizeof comm) <= 0)
        strcpy(comm, "?\n");

    char line[128];
    size_t length = put_number(line, (unsigned long)getpid());
    line[length++] = ' ';
    length += put_number(line + length, peak);
    line[length++] = ' ';
    size_t comm_length = strlen(comm);
    memcpy(line + length, comm, comm_length);
    length += comm_length;
    if (line[length - 1] != '\n')
        line[length++] = '\n';

    int fd = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    /* One write of a short line with O_APPEND: lines of processes that end
     * at the same time do not mix. */
    ssize_t written = write(fd, line, length);
    (void)written;
    close(fd);
}
