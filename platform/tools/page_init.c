/* serve-init FD PROGRAM [ARGS]: the first process of a page's process
 * namespace. The first process of a namespace gets no signal that it has
 * no handler for, and cannot end by one: a page run as that process would
 * outlive a kill, and a crash would leave it hanging (an emulator raises
 * its program's signal on itself). So the page runs as the second process,
 * gets and sends signals as under run, and this one passes on every signal
 * it gets, reaps every process of the namespace, and hands the page's raw
 * wait status to FD when the page ends; its own end then ends the rest of
 * the namespace. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim_tool.h"

int cmd_serve_init(int argc, char **argv) {
    char *end;
    const long fd = argc >= 2 ? strtol(argv[0], &end, 10) : -1;
    if (argc < 2 || *end != '\0' || fd < 0 || fcntl((int)fd, F_GETFD) < 0)
        return tool_report(2, "serve-init", "is started by serve's pages only");
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    fflush(NULL);
    const pid_t page = fork();
    if (page == 0) {
        close((int)fd);
        sigprocmask(SIG_SETMASK, &old, NULL);
        execvp(argv[1], argv + 1);
        fprintf(stderr, TOOL_NAME " serve: cannot run %s: %m\n", argv[1]);
        _exit(127);
    }
    if (page < 0)
        return tool_report(1, "serve", "cannot start a page: %m");
    /* The page's output is its own: this process holds none of it. */
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    for (;;) {
        siginfo_t info;
        const int sig = sigwaitinfo(&all, &info);
        if (sig < 0)
            continue;
        if (sig != SIGCHLD) {
            kill(page, sig);
            continue;
        }
        int status;
        for (pid_t done; (done = waitpid(-1, &status, WNOHANG)) > 0;)
            if (done == page) {
                while (write((int)fd, &status, sizeof status) < 0 && errno == EINTR) {
                }
                return 0;
            }
    }
}
