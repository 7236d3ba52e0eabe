/* What the parts of the simulated device share, inside the stand-in
 * library: the attachment to the state file (state.c), which the device
 * lock (device_lock.c) and the whole-device changes (device_change.c) go
 * by, and the checks of a state file (state_check.c). */
#ifndef CALLLOG_SIM_STATE_PARTS_H
#define CALLLOG_SIM_STATE_PARTS_H

#include <pthread.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "sim_state.h"

#define SIM_HIDDEN __attribute__((visibility("hidden")))

/* Far more than any phonebook a test needs; bounds what a state file may
 * make a reader allocate. */
#define SIM_BOOK_MAX (256u << 20)

/* --- the attachment ------------------------------------------------------ */

extern SIM_HIDDEN SimFile *g_file;
/* The device lock. Threads of this process queue on g_mutex; processes on a
 * file lock of the state file, which the kernel drops when its holder ends,
 * however it ends (a mutex in the mapping would stay locked under an
 * emulator without robust futexes). A private copy needs the mutex only. */
extern SIM_HIDDEN pthread_mutex_t g_mutex;
extern SIM_HIDDEN pthread_t g_holder; /* 0: nobody in this process */
extern SIM_HIDDEN int g_depth;        /* the holder's nesting */
extern SIM_HIDDEN int g_private;
extern SIM_HIDDEN int g_lock_fd;
extern SIM_HIDDEN pid_t g_lock_pid; /* a child gets a descriptor of its own */
extern SIM_HIDDEN char g_path[SIM_PATH_MAX];
extern SIM_HIDDEN SimState *g_building; /* the new device between begin and commit */
extern SIM_HIDDEN int g_build_nesting;  /* begins within that one */
extern SIM_HIDDEN char *g_book_copy;    /* a private copy's phonebook */
extern SIM_HIDDEN size_t g_book_copy_len;

/* The attached file, attaching to the default one on first use. */
SIM_HIDDEN SimFile *sim_file(void);
SIM_HIDDEN SimState *sim_current_of(SimFile *f);

/* --- checks of a state file -------------------------------------------- */

SIM_HIDDEN uint32_t sim_byte_order_mark(void);
SIM_HIDDEN int sim_header_matches(const SimHeader *h);
SIM_HIDDEN int sim_all_zero(const unsigned char *p, size_t n);
/* The message into err (when not NULL); always -1. */
SIM_HIDDEN __attribute__((format(printf, 3, 4))) int sim_say(char *err, size_t cap, const char *fmt,
                                                             ...);
/* The variable that names the state file, and the command, as the user
 * types them on this side of calllog-sim --device. */
SIM_HIDDEN const char *sim_state_var(void);
SIM_HIDDEN const char *sim_tool_name(void);
/* 1 with err set when path's folder does not exist, else 0. */
SIM_HIDDEN int sim_missing_folder(const char *path, char *err, size_t cap);
/* Why path (errno) cannot be opened, in err; -1. */
SIM_HIDDEN int sim_cannot_open(const char *path, char *err, size_t cap);
/* The record at p of an open state file of size bytes, checked: 0, or -1. */
SIM_HIDDEN int sim_check_record(const char *path, const SimFile *p, off_t size, char *err,
                                size_t cap);
/* An open file that should be a state file, checked as far as its size and
 * kind tell: 0, or -1. */
SIM_HIDDEN int sim_check_open_file(const char *path, int fd, struct stat *st, char *err,
                                   size_t cap);

#endif
