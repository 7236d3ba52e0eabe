/* run and exec: a Lua script, or any program, against the simulated device. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "commands.h"
#include "sim_tool.h"

static int failed(const char *err) {
    launch_cleanup();
    return tool_report(1, NULL, "%s", err);
}

/* --warn of run, exec and serve: the warning mode, for every program they
 * start. */
int warn_mode(int warn) {
    return warn && setenv(WARN_ENV, "1", 1) != 0 ? tool_fail("cannot set the warning mode") : 0;
}

static int run_script(const Paths *p, int argc, char **argv) {
    char err[TOOL_ERR_MAX];
    if (launch_prepare(p, err, sizeof err) != 0 || launch_check(LAUNCH_IPC, err, sizeof err) != 0)
        return failed(err);
    /* The interpreter may be a command line of its own (an emulator, valgrind). */
    char *words[64];
    const int n = launch_interpreter(words, 64, err, sizeof err);
    char **args = n > 0 ? calloc((size_t)n + (size_t)argc + 1, sizeof *args) : NULL;
    if (n < 0)
        return failed(err);
    if (args == NULL)
        return failed("out of memory");
    memcpy(args, words, (size_t)n * sizeof *args);
    memcpy(args + n, argv, (size_t)argc * sizeof *args);
    launch_isolated(args, LAUNCH_IPC, err, sizeof err);
    return failed(err);
}

int cmd_run(const Paths *p, const Args *a, void *options) {
    const LaunchOptions *o = options;
    if (a->count < 1)
        return usage_error("run", "needs a SCRIPT");
    return warn_mode(o->warn) != 0 ? 1 : run_script(p, a->count, a->words);
}

/* The words end with NULL, as main's argv does. */
int cmd_exec(const Paths *p, const Args *a, void *options) {
    const LaunchOptions *o = options;
    if (a->count < 1)
        return usage_error("exec", "needs a COMMAND");
    if (warn_mode(o->warn) != 0)
        return 1;
    char **argv = a->words;
    /* On the device's side, its Lua is the interpreter run starts. */
    if (sim_env(DEVICE_MODE_ENV) != NULL &&
        (strcmp(argv[0], "lua") == 0 || strcmp(argv[0], "lua5.1") == 0))
        return run_script(p, a->count - 1, argv + 1);
    char err[TOOL_ERR_MAX];
    if (launch_prepare(p, err, sizeof err) != 0 || launch_check(LAUNCH_IPC, err, sizeof err) != 0)
        return failed(err);
    launch_isolated(argv, LAUNCH_IPC, err, sizeof err);
    return failed(err);
}
