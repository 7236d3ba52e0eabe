/* run and exec: a Lua script, or any program, against the simulated device. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim_tool.h"

static int failed(const char *err) {
    return tool_report(1, NULL, "%s", err);
}

int cmd_run(const Paths *p, int argc, char **argv) {
    char err[TOOL_ERR_MAX];
    if (launch_prepare(p, err, sizeof err) != 0)
        return failed(err);
    /* The interpreter may be a command line of its own (an emulator, valgrind). */
    const char *lua = getenv(TOOL_LUA_ENV);
    char *words = strdup(lua != NULL && lua[0] != '\0' ? lua : "lua5.1");
    char **args = calloc((size_t)argc + strlen(words != NULL ? words : "") + 2, sizeof *args);
    if (words == NULL || args == NULL)
        return failed("out of memory");
    int n = 0;
    char *save = NULL;
    for (char *w = strtok_r(words, " \t", &save); w != NULL; w = strtok_r(NULL, " \t", &save))
        args[n++] = w;
    for (int i = 0; i < argc; i++)
        args[n++] = argv[i];
    args[n] = NULL;
    launch_isolated(args, err, sizeof err);
    return failed(err);
}

/* argv ends with NULL, as main's does. */
int cmd_exec(const Paths *p, char **argv) {
    /* On the device's side, its Lua is the interpreter run starts. */
    if (sim_env(DEVICE_MODE_ENV) != NULL &&
        (strcmp(argv[0], "lua") == 0 || strcmp(argv[0], "lua5.1") == 0)) {
        int argc = 1;
        while (argv[argc] != NULL)
            argc++;
        return cmd_run(p, argc - 1, argv + 1);
    }
    char err[TOOL_ERR_MAX];
    if (launch_prepare(p, err, sizeof err) != 0)
        return failed(err);
    launch_isolated(argv, err, sizeof err);
    return failed(err);
}
