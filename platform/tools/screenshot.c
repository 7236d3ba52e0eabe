/* screenshot PAGE OUT.png [--width N] [--height H]: the page as a browser shows it,
 * against the simulated device: serve runs its folder, headless Chromium
 * renders it once into a picture as high as the page (or H), and the server
 * stops; a page whose answer is not 200 still gets its picture, and a
 * failure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "sim_tool.h"

/* The browser: chromium-headless-shell, else chromium, on PATH. */
static int find_browser(char *out, size_t cap) {
    return tool_find_program("chromium-headless-shell", out, cap) == 0 ||
                   tool_find_program("chromium", out, cap) == 0
               ? 0
               : -1;
}

/* Runs serve DIR on a free port in a child; its output on *out. The child
 * serves in this program itself, so that the device build under qemu
 * needs no second start of the emulator. */
static pid_t start_server(const Paths *p, const char *dir, FILE **out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    fflush(NULL);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const ServeOptions any_port = {.port = 0};
        _exit(serve_folder(p, dir, &any_port));
    }
    close(fds[1]);
    *out = pid > 0 ? fdopen(fds[0], "r") : NULL;
    if (*out == NULL) {
        close(fds[0]);
        return -1;
    }
    return pid;
}

/* The server's address, from the line it prints when it listens. */
static int server_url(FILE *out, char *url, size_t cap) {
    char line[PATH_MAX + 128];
    while (fgets(line, sizeof line, out) != NULL) {
        const char *at = strstr(line, "http://127.0.0.1:");
        if (at != NULL) {
            snprintf(url, cap, "%.*s", (int)strcspn(at, " \n"), at);
            return 0;
        }
    }
    return -1;
}

/* The page's folder into dir, which is served; the page's name within it,
 * by which it is asked for. */
static const char *split_page(const char *page, char *dir, size_t cap) {
    snprintf(dir, cap, "%s", page);
    char *slash = strrchr(dir, '/');
    const char *name = slash != NULL ? page + (slash - dir) + 1 : page;
    if (slash != NULL)
        *slash = '\0';
    else
        snprintf(dir, cap, ".");
    if (dir[0] == '\0')
        snprintf(dir, cap, "/");
    return name;
}

/* What came of a picture written to OUT: a page taller than a picture
 * takes, and an answer other than 200, said; the exit status. */
static int report(const char *out, const char *url, const BrowserShot *shot, int asked_height) {
    printf("wrote %s (%s, %d pixels wide, %d high)\n", out, url, shot->width, shot->height);
    if (asked_height == 0 && shot->page_height > shot->max)
        fprintf(stderr,
                TOOL_NAME " screenshot: the page is %d pixels high; the picture holds its top "
                          "%d, the most it takes (--height H takes less)\n",
                shot->page_height, shot->max);
    /* The picture is written all the same: it shows what came. */
    if (shot->status == 200)
        return 0;
    return shot->status == 0 ? tool_report(1, "screenshot", "%s sent no answer", url)
                             : tool_report(1, "screenshot",
                                           "%s answered %d, not 200 (the picture shows that "
                                           "answer; serve's output is above)",
                                           url, shot->status);
}

/* The page rendered into the picture file fd, then linked to OUT: a file
 * that appeared at OUT meanwhile is not replaced. The exit status. */
static int render(const char *browser, const char *profile, const char *url, int fd,
                  const char *picture, const char *out, const ScreenshotOptions *o) {
    BrowserShot shot = {.width = o->width, .height = o->height, .max = SCREENSHOT_MAX_HEIGHT};
    char why[TOOL_ERR_MAX];
    if (browser_screenshot(browser, profile, url, &shot, fd, why, sizeof why) != 0)
        return tool_report(1, "screenshot", "the browser could not render %s: %s", url, why);
    if (link(picture, out) != 0)
        return tool_report(1, "screenshot", "cannot write %s: %s", out, strerror(errno));
    return report(out, url, &shot, o->height);
}

/* Removes the browser's profile: its own files only. */
static void remove_profile(const char *profile) {
    const pid_t rm = fork();
    if (rm == 0) {
        execlp("rm", "rm", "-rf", "--", profile, (char *)NULL);
        _exit(127);
    }
    if (rm > 0)
        waitpid(rm, NULL, 0);
}

static int screenshot(const Paths *p, const char *page, const char *out,
                      const ScreenshotOptions *o) {
    char dir[PATH_MAX], picture[PATH_MAX + 16], browser[PATH_MAX], url[PATH_MAX + 64];
    if (access(out, F_OK) == 0)
        return tool_report(1, "screenshot", "%s exists: it is left as it is; name a new file", out);
    if (find_browser(browser, sizeof browser) != 0)
        return tool_report(1, "screenshot",
                           "needs headless Chromium on PATH (Debian's chromium-headless-shell: "
                           "apt-get install chromium-headless-shell)");
    const char *name = split_page(page, dir, sizeof dir);
    char profile[PATH_MAX], err[TOOL_ERR_MAX];
    if (tool_temp_dir("calllog-sim-screenshot", NULL, profile, sizeof profile, err, sizeof err) !=
        0)
        return tool_report(1, "screenshot", "the browser's profile: %s", err);
    snprintf(picture, sizeof picture, "%s.XXXXXX.png", out); /* the browser picks by the name */
    const int fd = mkstemps(picture, 4);
    FILE *server_out = NULL;
    const pid_t server = fd >= 0 ? start_server(p, dir, &server_out) : -1;
    int rc = 1;
    if (fd < 0) {
        tool_report(1, "screenshot", "cannot write beside %s: %s", out, strerror(errno));
    } else if (server < 0) {
        tool_report(1, "screenshot", "cannot start serve for %s", dir);
    } else if (server_url(server_out, url, sizeof url) != 0) {
        tool_report(1, "screenshot", "serve %s did not start (its message is above)", dir);
    } else {
        char page_url[sizeof url + NAME_MAX];
        snprintf(page_url, sizeof page_url, "%s%s", url, name);
        rc = render(browser, profile, page_url, fd, picture, out, o);
    }
    if (server > 0) {
        kill(server, SIGINT);
        waitpid(server, NULL, 0);
    }
    if (server_out != NULL)
        fclose(server_out);
    if (fd >= 0) {
        close(fd);
        unlink(picture);
    }
    remove_profile(profile);
    return rc;
}

int cmd_screenshot(const Paths *p, const Args *a, void *options) {
    if (a->count < 2)
        return usage_error("screenshot", "needs a PAGE and an OUT.png");
    return screenshot(p, a->words[0], a->words[1], options);
}
