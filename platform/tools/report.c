/* What the tool says to its user when something is wrong. */
#include <stdarg.h>
#include <stdio.h>

#include "sim_tool.h"

int tool_report(int status, const char *cmd, const char *fmt, ...) {
    fflush(stdout);
    if (cmd != NULL)
        fprintf(stderr, TOOL_NAME " %s: ", cmd);
    else
        fprintf(stderr, TOOL_NAME ": ");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    if (status == 2) {
        if (cmd != NULL)
            fprintf(stderr, "(" TOOL_NAME " help %s shows its usage)\n", cmd);
        else
            fprintf(stderr, "(" TOOL_NAME " help shows the commands)\n");
    }
    return status;
}
