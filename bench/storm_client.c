/* A login storm against a time page server on loopback: N clients connect
 * at once, each sends one request for the page (Connection: close) and
 * reads the reply to its end. Prints one line per client: "ok US" or
 * "fail REASON US", US the microseconds from its connect() to the end of the
 * reply (or to the failure); a client not done within TIMEOUT seconds
 * fails with "timeout".
 *
 *     storm_client PORT N TIMEOUT
 *
 * One thread, non-blocking sockets, epoll: every connect() is made before
 * the first reply is read. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { CONNECTING, READING, DONE };

struct client {
    int fd;
    int state;
    long long started;
    long long ended;
    const char *failure;
    size_t received;
    char head[16]; /* the first bytes of the reply */
    int has_time_line; /* the GBK bytes of the year character arrived */
    unsigned char last; /* the byte before this read, for a character split between reads */
};

static long long now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void finish(struct client *c, const char *failure)
{
    c->ended = now_us();
    c->failure = failure;
    c->state = DONE;
    close(c->fd);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: storm_client PORT N TIMEOUT\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const int count = atoi(argv[2]);
    const long long timeout_us = atoll(argv[3]) * 1000000LL;
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < (rlim_t)count + 64 && files.rlim_max >= (rlim_t)count + 64) {
        files.rlim_cur = (rlim_t)count + 64;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    struct client *clients = calloc((size_t)count, sizeof *clients);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    struct sockaddr_in to = {0};
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char request[128];
    const int request_length = snprintf(request, sizeof request,
                                        "GET /?%d HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                        1 + (int)(now_us() % 10000));
    int pending = count;

    for (int i = 0; i < count; ++i) {
        struct client *c = &clients[i];
        c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        c->started = now_us();
        if (c->fd < 0) {
            c->state = DONE;
            c->ended = c->started;
            c->failure = "socket";
            --pending;
            continue;
        }
        if (connect(c->fd, (struct sockaddr *)&to, sizeof to) != 0 && errno != EINPROGRESS) {
            finish(c, "connect");
            --pending;
            continue;
        }
        struct epoll_event event = {.events = EPOLLOUT, .data.u32 = (unsigned)i};
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &event);
    }

    const long long deadline = now_us() + timeout_us;
    struct epoll_event events[256];
    char buffer[8192];
    while (pending > 0) {
        const long long left = deadline - now_us();
        if (left <= 0)
            break;
        const int n = epoll_wait(ep, events, 256, (int)(left / 1000) + 1);
        if (n < 0 && errno != EINTR)
            break;
        for (int k = 0; k < n; ++k) {
            struct client *c = &clients[events[k].data.u32];
            if (c->state == DONE)
                continue;
            if (c->state == CONNECTING) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0 || send(c->fd, request, (size_t)request_length, MSG_NOSIGNAL) != request_length) {
                    finish(c, error == ECONNREFUSED ? "refused" : "connect");
                    --pending;
                    continue;
                }
                c->state = READING;
                struct epoll_event event = {.events = EPOLLIN, .data.u32 = events[k].data.u32};
                epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &event);
                continue;
            }
            const ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got < 0) {
                finish(c, errno == ECONNRESET ? "reset" : "read");
                --pending;
                continue;
            }
            if (got == 0) {
                const int ok = c->received >= 12 && memcmp(c->head, "HTTP/1.1 200", 12) == 0 && c->has_time_line;
                finish(c, ok ? NULL : "bad-reply");
                --pending;
                continue;
            }
            for (ssize_t j = 0; j < got; ++j) {
                const unsigned char byte = (unsigned char)buffer[j];
                if (c->received + (size_t)j < sizeof c->head)
                    c->head[c->received + (size_t)j] = (char)byte;
                if (c->last == 0xC4 && byte == 0xEA)
                    c->has_time_line = 1;
                c->last = byte;
            }
            c->received += (size_t)got;
        }
    }

    for (int i = 0; i < count; ++i) {
        struct client *c = &clients[i];
        if (c->state != DONE) {
            c->ended = now_us();
            c->failure = "timeout";
            close(c->fd);
        }
        if (c->failure)
            printf("fail %s %lld\n", c->failure, c->ended - c->started);
        else
            printf("ok %lld\n", c->ended - c->started);
    }
    free(clients);
    return 0;
}
