/* --device: the same command on a simulated device of the device's own, run
 * by the device build of calllog-sim under qemu-user, so that the device's
 * byte order, its 32-bit Lua and the device build of the module and the
 * stand-ins are what a script meets. scripts/device-kit.sh builds that and
 * writes where it lies into device-kit.conf beside this program. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sim_tool.h"

typedef struct Kit {
    char qemu[4096]; /* qemu-mips */
    char root[4096]; /* the root the device's programs see (-L) */
    char tool[4096]; /* the device build of calllog-sim */
    char lua[4096];  /* the device's Lua interpreter */
    char bin[4096];  /* a folder whose lua5.1 and lua run that interpreter */
} Kit;

/* The kit file: CALLLOG_SIM_DEVICE_KIT, else device-kit.conf beside this
 * program. */
static int kit_path(char *out, size_t cap) {
    const char *v = sim_env(DEVICE_KIT_ENV);
    if (v != NULL)
        return snprintf(out, cap, "%s", v) < (int)cap ? 0 : -1;
    if (tool_dir(out, cap) != 0)
        return -1;
    size_t len = strlen(out);
    return snprintf(out + len, cap - len, "/device-kit.conf") < (int)(cap - len) ? 0 : -1;
}

/* A value as the kit file writes it: a backslash as \\, a newline as \n. */
static void unescape(const char *in, char *out, size_t cap) {
    size_t n = 0;
    for (; *in != '\0' && n + 1 < cap; in++) {
        char c = *in;
        if (c == '\\' && (in[1] == '\\' || in[1] == 'n'))
            c = *++in == 'n' ? '\n' : '\\';
        out[n++] = c;
    }
    out[n] = '\0';
}

/* "key=value" lines; every key must be there and name something that is. */
static int read_kit(const char *path, Kit *k) {
    FILE *f = fopen(path, "re");
    if (f == NULL)
        return tool_report(1, "--device",
                           "no device kit at %s: scripts/device-kit.sh sets it up (qemu-user, "
                           "the cross compiler, the device's Lua and the device build), or "
                           "set " DEVICE_KIT_ENV " to its device-kit.conf",
                           path);
    memset(k, 0, sizeof *k);
    struct {
        const char *key;
        char *value;
    } keys[] = {
        {"qemu", k->qemu}, {"root", k->root}, {"tool", k->tool}, {"lua", k->lua}, {"bin", k->bin}};
    char line[4200];
    while (fgets(line, sizeof line, f) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        char *eq = strchr(line, '=');
        if (line[0] == '#' || eq == NULL)
            continue;
        *eq = '\0';
        for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
            if (strcmp(line, keys[i].key) == 0)
                unescape(eq + 1, keys[i].value, sizeof k->qemu);
    }
    fclose(f);
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        if (keys[i].value[0] == '\0' || access(keys[i].value, F_OK) != 0)
            return tool_report(1, "--device",
                               "the device kit %s names no %s that exists (%s): run "
                               "scripts/device-kit.sh again",
                               path, keys[i].key, keys[i].value[0] ? keys[i].value : "none");
    return 0;
}

/* The device's own state file: CALLLOG_SIM_DEVICE_STATE, else
 * ./calllog-sim-device.state; the host's variable does not reach it. */
static int device_files(void) {
    char state[4096];
    const char *s = sim_env(DEVICE_STATE_ENV);
    if (sim_absolute_path(state, sizeof state, s != NULL ? s : DEVICE_DEFAULT_STATE) != 0)
        return -1;
    return setenv(CALLLOG_SIM_ENV, state, 1);
}

int device_mode(int argc, char **argv) {
    char path[4096];
    Kit k;
    if (kit_path(path, sizeof path) != 0)
        return tool_report(1, "--device", "cannot tell where the device kit is");
    int rc = read_kit(path, &k);
    if (rc != 0)
        return rc;
    /* The interpreter's words name the kit's paths by variable, each kept
     * whole by its quotes, whatever it holds. */
    static const char lua[] = "\"$CALLLOG_SIM_DEVICE_QEMU\" -L \"$CALLLOG_SIM_DEVICE_ROOT\" "
                              "\"$CALLLOG_SIM_DEVICE_LUA\"";
    char self[4096];
    const int found_self = tool_path(self, sizeof self);
    /* A script that starts lua5.1 itself gets the device's too; PATH splits
     * at ':', so a folder with one in its name goes by a link. */
    const char *old_path = getenv("PATH");
    char bin[4096], err[TOOL_ERR_MAX];
    char *path_value = NULL;
    if (launch_path_name(k.bin, ":", bin, sizeof bin, err, sizeof err) != 0)
        return tool_report(1, "--device", "%s", err);
    if (asprintf(&path_value, "%s%s%s", bin, old_path != NULL ? ":" : "",
                 old_path != NULL ? old_path : "") < 0)
        path_value = NULL;
    if (device_files() != 0 || setenv(TOOL_LUA_ENV, lua, 1) != 0 ||
        setenv("CALLLOG_SIM_DEVICE_QEMU", k.qemu, 1) != 0 ||
        setenv("CALLLOG_SIM_DEVICE_ROOT", k.root, 1) != 0 ||
        setenv("CALLLOG_SIM_DEVICE_LUA", k.lua, 1) != 0 || found_self != 0 ||
        setenv(HELPER_ENV, self, 1) != 0 || setenv(DEVICE_MODE_ENV, "1", 1) != 0 ||
        path_value == NULL || setenv("PATH", path_value, 1) != 0)
        return tool_report(1, "--device", "cannot set the device's environment");
    char **args = calloc((size_t)argc + 5, sizeof *args);
    if (args == NULL)
        return tool_report(1, "--device", "out of memory");
    int n = 0;
    args[n++] = k.qemu;
    args[n++] = "-L";
    args[n++] = k.root;
    args[n++] = k.tool;
    for (int i = 0; i < argc; i++)
        args[n++] = argv[i];
    args[n] = NULL;
    /* serve takes INT and QUIT back from a shell that ignores them in a
     * background job; so does the tool that waits for the device's serve. */
    if (strcmp(argv[0], "serve") == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
    }
    launch_exec(args, err, sizeof err);
    rc = tool_report(1, "--device", "%s", err);
    free(args);
    return rc;
}
