/* calllog-sim: load, change, show and use the simulated device from the
 * command line. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "commands.h"

/* One row an option. INT's default is the value when the option is not
 * given, unless (a text) says what holds then instead; the help prints
 * both from the row. */
#define FLAG(type, member, opt)                                                                    \
    { .name = (opt), .kind = OPTION_FLAG, .target = offsetof(type, member) }
/* The struct named by type must have a member called latin1; the offset is taken by that name. */
#define LATIN1(type)                                                                               \
    { .name = "latin1", .kind = OPTION_LATIN1, .target = offsetof(type, latin1) }
/* Where text is given, dflt is not printed. The rows that do this use 0, which lies outside their
   own range (1 to 86400 for page-seconds), so that 0 can stand for an option that was not given. */
#define INT(type, member, opt, val, lo, hi, dflt, text)                                            \
    {                                                                                              \
        .name = (opt), .kind = OPTION_INT, .value = (val), .min = (lo), .max = (hi),               \
        .initial = (dflt), .unless = (text), .target = offsetof(type, member)                      \
    }
/* min holds a yes or no here, not a lower bound: 1 for --number, 0 for --name. The member must be
   a char array, since size is its sizeof; a pointer member would give the size of the pointer. */
#define TEXT(type, member, opt, val, nonempty)                                                     \
    {                                                                                              \
        .name = (opt), .kind = OPTION_TEXT, .value = (val), .required = 1, .min = (nonempty),      \
        .target = offsetof(type, member), .size = sizeof(((type *)0)->member)                      \
    }
/* max is how many numbers the option takes, not their upper bound: 1 for --active, 3 for --today.
   The row carries no size, so the member must have room for n of them. */
#define NUMBERS(type, member, opt, val, n)                                                         \
    {                                                                                              \
        .name = (opt), .kind = OPTION_NUMBERS, .value = (val), .max = (n),                         \
        .target = offsetof(type, member)                                                           \
    }
/* Takes a true array only: a pointer would compile and give a wrong count. The cast makes the
   result fit the int indexes of the loops over these tables. */
#define COUNT(rows) ((int)(sizeof(rows) / sizeof(rows)[0]))

/* Only the switches stand here. The call's own fields come from call_fields, which the add-call
   row of usages joins to these, and both fill one CallOptions. */
static const Option call_options[] = {
    FLAG(CallOptions, name_from_phonebook, "name-from-phonebook"),
    LATIN1(CallOptions),
};
static const Option message_options[] = {LATIN1(MessageOptions)};
/* TEXT rows are required and the others are not, which the usage line shows by brackets:
   add-contact --number N --name NAME [--book B] [--latin1]. */
static const Option contact_options[] = {
    TEXT(ContactOptions, number, "number", "N", 1),
    TEXT(ContactOptions, name, "name", "NAME", 0),
    INT(ContactOptions, book, "book", "B", INT32_MIN, INT32_MAX, 0, NULL),
    LATIN1(ContactOptions),
};
/* The SET_ constants fix each row's place, so a row can be found by its constant. They must run
   from 0 without a gap: a skipped index would leave a zeroed row, with a NULL name, that the loops
   over the table would still visit. */
static const Option set_options[] = {
    [SET_FIRSTSAVE] = NUMBERS(SetOptions, firstsave, "firstsave", "N", 1),
    [SET_ACTIVE] = NUMBERS(SetOptions, active, "active", "N", 1),
    [SET_TODAY] = NUMBERS(SetOptions, today, "today", "\"A B C\"", 3),
};
static const Option launch_options[] = {FLAG(LaunchOptions, warn, "warn")};
/* Port 0 is inside the range on purpose, as it asks for a free port. */
static const Option serve_options[] = {
    FLAG(ServeOptions, warn, "warn"),
    INT(ServeOptions, port, "port", "N", 0, 65535, 8080, NULL),
    INT(ServeOptions, page_seconds, "page-seconds", "S", 1, 86400, 0,
        "$" PAGE_SECONDS_ENV " or 60"),
};
/* The 16384 in the height's text is written by hand while the range ends at SCREENSHOT_MAX_HEIGHT:
   change the two together. */
static const Option screenshot_options[] = {
    INT(ScreenshotOptions, width, "width", "N", 100, 10000, 1000, NULL),
    INT(ScreenshotOptions, height, "height", "H", 100, SCREENSHOT_MAX_HEIGHT, 0,
        "the page's height, at most 16384"),
};

/* Every command's options, in one place for the reader: main reads them
 * into this before the command runs. */
typedef union CommandOptions {
    /* A row's target is an offset into its command's own struct. As every member of a union starts
       where the union does, the same offsets hold from the address of the union, and main needs no
       case for each command. */
    CallOptions call;
    MessageOptions message;
    ContactOptions contact;
    SetOptions set;
    LaunchOptions launch;
    ServeOptions serve;
    ScreenshotOptions screenshot;
} CommandOptions;

/* Each command's usage, what it does, what runs it and what it takes: help
 * prints them, one or all, main dispatches from the same table and reads
 * each command's options by its row, so a command cannot be listed and then
 * run another, nor take an option that its usage does not show. */
typedef struct Usage {
    /* Must stay the first member: tool_closest gets only the table's start, the size of a row and
       the number of rows, so nothing tells it where else in a row a name would lie. The plain
       array of strings in global_option goes through it the same way. */
    const char *name;
    /* NULL when the command takes none, but never with OPERANDS_END, where synopsis prints it
       without a test. */
    const char *operands; /* as the usage line names them */
    /* Ends in a newline and holds at least one: cmd_help cuts the first line off at it without
       looking for NULL. */
    const char *text;
    CommandFn run; /* NULL for help, which needs no device */
    OptionSet set;
} Usage;

/* Two initializers without braces of their own, so that a row can add .operands or .fields after
   them. */
#define OPTIONS(rows) .options = (rows), .count = COUNT(rows)

/* The order here is the order of the help. field_count is an address because a static initializer
   cannot take a variable's value. record says where in the options struct the record lies that the
   fields fill. A set of {0} means no options and no operands, yet main still reads the command
   line by it, so stray arguments and a request for help go the same way as for the other commands. */
static const Usage usages[] = {
    {"load",
     "FILE",
     "replace the whole device by the description in FILE\n",
     cmd_load,
     {.operands = 1}},
    {"add-call",
     NULL,
     "add a call as the device does: the newest position moves\n"
     "on, wrapping from 399 to 0, and a full ring drops its\n"
     "oldest call; --call_type is needed, id defaults to the\n"
     "newest call's id + 1, date to now; --name-from-phonebook\n"
     "stores the name the phonebook has for --number, as the\n"
     "device does when it logs a call; --latin1 stores texts\n"
     "typed in UTF-8 in Latin-1\n",
     cmd_add_call,
     {OPTIONS(call_options), .fields = call_fields, .field_count = &call_field_count,
      .record = offsetof(CallOptions, entry)}},
    {"add-message",
     NULL,
     "add an answering-machine message; tam defaults to 0,\n"
     "index to the highest index of that tam + 1 (0 for its\n"
     "first message), new to 1, date to now; an index the tam\n"
     "already holds is refused; date, or its bytes day month\n"
     "year hour minute\n",
     cmd_add_message,
     {OPTIONS(message_options), .fields = message_fields, .field_count = &message_field_count,
      .record = offsetof(MessageOptions, message)}},
    {"add-contact",
     NULL,
     "add NAME under the number N to phonebook B; show\n"
     "prints the entry, load takes it back;\n"
     "--latin1 stores a NAME typed in UTF-8 in Latin-1\n",
     cmd_add_contact,
     {OPTIONS(contact_options)}},
    {"set",
     NULL,
     "change the list's firstsave value, active flag or\n"
     "today's three counts\n",
     cmd_set,
     {OPTIONS(set_options)}},
    {"show", NULL, "print the whole device as a description file\n", cmd_show, {0}},
    {"reset", NULL, "empty the device and its phonebook\n", cmd_reset, {0}},
    {"run",
     "SCRIPT [ARGS]",
     "run a Lua script against the device, in a private IPC\n"
     "namespace, with require \"libcallloglua\" and\n"
     "require \"calllog_sim\" working (no root needed); --warn\n"
     "says on stderr, with file and line, where a call is a\n"
     "mistake the module answers silently, changing no result\n",
     cmd_run,
     {OPTIONS(launch_options), .operands = OPERANDS_END}},
    {"exec",
     "COMMAND [ARGS]",
     "run any program the way run runs a script: an interactive\n"
     "lua5.1 or luajit, a test runner, a local web server\n",
     cmd_exec,
     {OPTIONS(launch_options), .operands = OPERANDS_END}},
    {"serve",
     "DIR",
     "serve DIR at http://127.0.0.1:N/ (0 takes a free port)\n"
     "with busybox httpd, its *.lua files run as CGI pages\n"
     "against the device in one private IPC namespace, each\n"
     "ended after S seconds; Ctrl-C stops it; --warn also says\n"
     "which pages print no header or text that is not UTF-8\n",
     cmd_serve,
     {OPTIONS(serve_options), .operands = 1}},
    {"screenshot",
     "PAGE OUT.png",
     "a picture of PAGE as headless Chromium shows it when serve\n"
     "runs PAGE's folder against the device, N pixels wide and\n"
     "H high (what lies below is not in it);\n"
     "OUT.png must not exist yet; exits 1 when PAGE's answer is\n"
     "not 200, with its picture written\n",
     cmd_screenshot,
     {OPTIONS(screenshot_options), .operands = 2}},
    {"help", "[COMMAND]", "all commands, or one command's usage\n", NULL, {.operands = 1}},
};
static const int usage_count = COUNT(usages);

/* Printed with fputs, so a percent sign would need no doubling here; the backslashes are doubled
   for C alone, and \\xNN comes out as \xNN. */
static const char usage_tail[] =
    "\n"
    "Options take --FIELD VALUE or --FIELD=VALUE; '-' and '_' in FIELD may be\n"
    "written either way or left out (--call-type, --call_type, --calltype).\n"
    "Dates: \"YYYY-MM-DD HH:MM[:SS]\" local time, now, now-90, now-2h (s m h d),\n"
    "  or seconds since 1970. Texts take \\xNN for any byte and \\\\ for \\.\n"
    "Numbers are printed as scripts see them: 32-bit signed.\n"
    "\n"
    "Files:\n"
    "  state      $" CALLLOG_SIM_ENV ", else ./" SIM_DEFAULT_STATE " (the device and its\n"
    "             phonebook, one file)\n"
    "  A file that is not a state file is never changed: the command stops and says\n"
    "  what the file seems to be.\n"
    "  interpreter for run: $" TOOL_LUA_ENV " (words as a shell splits them), else lua5.1\n"
    "\n"
    "The device's own interpreter, without a device: " TOOL_NAME " --device COMMAND ...\n"
    "  runs any command on a simulated device of the device's own (big-endian,\n"
    "  in $" DEVICE_STATE_ENV ", else ./" DEVICE_DEFAULT_STATE "), and every\n"
    "  script, the shell (--device exec lua) and the pages of serve with the device's\n"
    "  32-bit Lua and the device build of the module, under qemu-user. Numbers beyond\n"
    "  32 bits, dates after 2038 and huge strings behave there as on the device, not\n"
    "  as on this machine. Slower (qemu); scripts/device-kit.sh sets it up.\n"
    "\n"
    "The description format is explained in docs/calllog-sim.md and at the top of\n"
    "examples/small.device.\n";

/* The match is exact, case included. The row for help is found too, though its run is NULL: a
   caller that means to run the command must test that as well. */
static const Usage *find_usage(const char *name) {
    for (int i = 0; i < usage_count; i++)
        if (strcmp(usages[i].name, name) == 0)
            return &usages[i];
    return NULL;
}

/* The text's lines, each indented by pad. */
static void print_indented(const char *text, int pad) {
    for (const char *line = text; *line != '\0';) {
        const char *nl = strchr(line, '\n');
        /* A last line without a newline counts up to the end of the text, and is still printed
           with one. */
        int len = nl != NULL ? (int)(nl - line) : (int)strlen(line);
        printf("%*s%.*s\n", pad, "", len, line);
        /* Steps over the newline only if there was one; otherwise line would pass the terminator
           and the loop would read on beyond the text. */
        line += len + (nl != NULL);
    }
}

/* "fields: ..." for a record's fields, in lines of at most 60 columns,
 * each indented by pad. */
static void print_fields(const Usage *u, int pad) {
    if (u->set.fields == NULL)
        return;
    /* column leaves the indent out, so lines break at the same keys whatever pad is: with pad 23
       printf returns 30, and column starts at 7. */
    int column = printf("%*sfields:", pad, "") - pad;
    for (int i = 0; i < *u->set.field_count; i++) {
        const char *key = u->set.fields[i].key;
        /* The 1 is the space before the key. On a new line printf's count also holds the newline
           and the indent, which are taken off again: "date" with pad 2 returns 7 and leaves column
           at 4. A key too long for any line still gets one to itself. */
        if (column + 1 + (int)strlen(key) > 60)
            column = printf("\n%*s%s", pad, "", key) - 1 - pad;
        else
            column += printf(" %s", key);
    }
    printf("\n");
}

/* The usage line: the command, its operands, then its options; a program's
 * operands come last, as its options end at the first of them. */
static void synopsis(const Usage *u, char *out, size_t cap) {
    const OptionSet *set = &u->set;
    /* Gives "run [--warn] SCRIPT [ARGS]" for a command whose operands run to the end, and "serve
       DIR [--warn] [--port N] [--page-seconds S]" for one with a fixed number. */
    const int last = set->operands == OPERANDS_END;
    size_t n = (size_t)snprintf(out, cap, "%s", u->name);
    if (!last && u->operands != NULL)
        n += (size_t)snprintf(out + n, cap - n, " %s", u->operands);
    if (set->fields != NULL)
        n += (size_t)snprintf(out + n, cap - n, " --FIELD VALUE ...");
    /* snprintf returns the length it wanted, not what it wrote, so n can reach cap or pass it once
       the line is cut. The test stops there, before cap - n wraps round to a huge size. */
    for (int i = 0; i < set->count && n < cap; i++) {
        const Option *o = &set->options[i];
        n += (size_t)snprintf(out + n, cap - n, " %s--%s%s%s%s", o->required ? "" : "[", o->name,
                              o->value != NULL ? " " : "", o->value != NULL ? o->value : "",
                              o->required ? "" : "]");
    }
    if (last && n < cap)
        snprintf(out + n, cap - n, " %s", u->operands);
}

/* Each valued option's range and what holds when it is not given, from
 * its row, each line indented by pad. */
static void print_ranges(const Usage *u, int pad) {
    for (int i = 0; i < u->set.count; i++) {
        const Option *o = &u->set.options[i];
        /* The other kinds use min and max for something else (whether a text may be empty, how
           many numbers), which would read as nonsense when printed as a range. */
        if (o->kind != OPTION_INT)
            continue;
        /* For serve's port this prints "--port N: 0 to 65535; when not given, 8080". */
        printf("%*s--%s %s: %lld to %lld; when not given, ", pad, "", o->name, o->value,
               (long long)o->min, (long long)o->max);
        if (o->unless != NULL)
            printf("%s\n", o->unless);
        else
            printf("%d\n", o->initial);
    }
}

/* Serves both "help COMMAND" and a command's own request for help, so the two print the same. */
static void print_usage(const Usage *u) {
    char line[256];
    synopsis(u, line, sizeof line);
    printf("Usage: " TOOL_NAME " %s\n\n", line);
    print_indented(u->text, 2);
    print_ranges(u, 2);
    print_fields(u, 2);
}

/* argv starts after the word help, so argc 0 means the whole list. It takes no paths or options,
   unlike the functions in usages, and main calls it directly. */
static int cmd_help(int argc, char **argv) {
    if (argc > 1)
        return usage_error(NULL, "help takes at most one COMMAND");
    if (argc == 1) {
        /* A help option given to help itself shows help's own row. */
        const Usage *u = find_usage(options_is_help(argv[0]) ? "help" : argv[0]);
        const char *meant =
            u == NULL ? tool_closest(argv[0], usages, sizeof usages[0], usage_count) : NULL;
        if (meant != NULL)
            return usage_error(NULL, "help: no command \"%s\": did you mean \"%s\"?", argv[0],
                               meant);
        if (u == NULL)
            return usage_error(NULL, "help: no command \"%s\"", argv[0]);
        print_usage(u);
        return 0;
    }
    printf("Usage: " TOOL_NAME " COMMAND [ARGUMENTS]\n\n"
           "A simulated call-log device for trying scripts off the device.\n\nCommands:\n");
    for (int i = 0; i < usage_count; i++) {
        const char *text = usages[i].text;
        char line[256];
        synopsis(&usages[i], line, sizeof line);
        /* A short synopsis shares its line with the first line of the text. */
        if (strlen(line) < 21) {
            /* 20 characters at most fit the column: 2 spaces, 20 for the synopsis and 1 more make
               the 23 by which the lines below are indented. text then moves past its first line,
               so that print_indented does not repeat it; for a text of one line nothing is left to
               print. */
            const char *nl = strchr(text, '\n');
            printf("  %-20s %.*s\n", line, (int)(nl - text), text);
            text = nl + 1;
        } else {
            printf("  %s\n", line);
        }
        print_indented(text, 23);
        print_ranges(&usages[i], 23);
        print_fields(&usages[i], 23);
    }
    fputs(usage_tail, stdout);
    return 0;
}

/* What goes before the command: --device, or the help. */
static int global_option(int argc, char **argv) {
    /* help is here only for the suggestion: main has answered its proper spellings before it calls
       this. */
    static const char *const names[] = {"device", "help"};
    if (strcmp(argv[1], "--device") == 0) {
        if (argc < 3)
            return usage_error(NULL, "--device needs a command");
        /* Drops the program's name and --device, so that the command comes first: "--device run
           a.lua" is passed on as 2 words, "run" and "a.lua". */
        return device_mode(argc - 2, argv + 2);
    }
    const char *meant = tool_closest(argv[1], names, sizeof names[0], COUNT(names));
    if (meant != NULL)
        return usage_error(NULL, "unknown option \"%s\": did you mean --%s?", argv[1], meant);
    return usage_error(NULL, "unknown option \"%s\" (--device and --help come before a command)",
                       argv[1]);
}

int main(int argc, char **argv) {
    if (argc < 2)
        return usage_error(NULL, "a command is missing");
    const char *cmd = argv[1];
    /* Comes before the test for a leading dash, which would send --help to global_option to be
       refused as unknown. */
    if (strcmp(cmd, "help") == 0 || options_is_help(cmd))
        return cmd_help(argc - 2, argv + 2);
    if (cmd[0] == '-')
        return global_option(argc, argv);
    /* serve's own parts, which it starts itself. */
    if (strcmp(cmd, "serve-server") == 0)
        return cmd_serve_server(argc - 2, argv + 2);
    /* These names have no row in usages, so the help does not list them and no suggestion offers
       them. They get their arguments as they came, before any options are read or paths resolved. */
    if (strcmp(cmd, "serve-page") == 0)
        return cmd_serve_page(argc - 2, argv + 2);
    if (strcmp(cmd, "serve-init") == 0)
        return cmd_serve_init(argc - 2, argv + 2);
    const Usage *usage = find_usage(cmd);
    /* help is the one row without a run and was answered above; the test keeps the call at the end
       from going through NULL should another such row be added. */
    if (usage == NULL || usage->run == NULL) {
        const char *meant = tool_closest(cmd, usages, sizeof usages[0], usage_count);
        if (meant != NULL)
            return usage_error(NULL, "unknown command \"%s\": did you mean \"%s\"?", cmd, meant);
        return usage_error(NULL, "unknown command \"%s\"", cmd);
    }
    CommandOptions options;
    /* Clears the whole union. An initializer of {0} is only sure to set its first member, and
       could leave the rest of a larger one undefined. */
    memset(&options, 0, sizeof options);
    Args args;
    const int rc = options_read(cmd, &usage->set, argc - 2, argv + 2, &options, &args);
    /* Tested before the errors, as a request for help is a success and exits with 0; what else is
       not 0 becomes the exit status as it is. */
    if (rc == OPTIONS_HELP) {
        print_usage(usage);
        return 0;
    }
    if (rc != 0)
        return rc;
    /* Resolved only now, so that help and complaints about the command line do not depend on the
       state file's path. */
    Paths paths;
    char err[TOOL_ERR_MAX];
    if (paths_resolve(&paths, err, sizeof err) != 0)
        return tool_fail(err);
    /* options was filled by this same row's set, so it holds the struct that this run expects. It,
       args and paths live in main's frame and last as long as the call. */
    return usage->run(&paths, &args, &options);
}
