/* Heap accounting for the benchmarks: every malloc-family call in the
 * process is counted, split into calls made while the phonebook plug-in runs
 * and all others; Lua's own allocator is counted apart and bypasses both. */
#ifndef CALLLOGLUA_BENCH_ALLOC_COUNT_H
#define CALLLOGLUA_BENCH_ALLOC_COUNT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AllocCounts {
    unsigned long outside; /* heap allocations outside Lua and the plug-in */
    unsigned long plugin;  /* made while the phonebook plug-in runs */
    unsigned long lua;     /* new or grown blocks of the Lua allocator */
    unsigned long lua_bytes;
} AllocCounts;

AllocCounts alloc_counts(void);

/* Brackets a call into the phonebook plug-in. */
void alloc_plugin_enter(void);
void alloc_plugin_leave(void);

/* lua_Alloc that counts its blocks and goes straight to the C library. */
void *alloc_lua(void *ud, void *ptr, size_t osize, size_t nsize);

#ifdef __cplusplus
}
#endif

#endif
