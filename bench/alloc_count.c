/* Replaces the malloc family for the whole process (the C library, the
 * stand-ins and the module all bind to these) and forwards to the C
 * library's own entry points. The benchmark is single-threaded; the counters
 * are atomics only so that a stray thread cannot corrupt them. */
#include "alloc_count.h"

#include <errno.h>
#include <stdint.h>

/* The definitions below replace malloc and its kin, so calling malloc from them would only
   re-enter them. These glibc names reach the real allocator uncounted. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void __libc_free(void *ptr);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void *__libc_valloc(size_t size);
extern void *__libc_pvalloc(size_t size);

static unsigned long g_outside;
static unsigned long g_plugin;
static unsigned long g_lua;
static unsigned long g_lua_bytes;
/* A depth, not a flag: with nested enter and leave pairs, calls count as the plug-in's until the
   outermost leave. */
static int g_in_plugin;

static void count_one(void) {
    if (__atomic_load_n(&g_in_plugin, __ATOMIC_RELAXED) > 0)
        __atomic_fetch_add(&g_plugin, 1, __ATOMIC_RELAXED);
    else
        __atomic_fetch_add(&g_outside, 1, __ATOMIC_RELAXED);
}

/* Four separate loads of totals that only rise; a caller reads them before and after a call and
   subtracts. */
AllocCounts alloc_counts(void) {
    AllocCounts c;
    c.outside = __atomic_load_n(&g_outside, __ATOMIC_RELAXED);
    c.plugin = __atomic_load_n(&g_plugin, __ATOMIC_RELAXED);
    c.lua = __atomic_load_n(&g_lua, __ATOMIC_RELAXED);
    c.lua_bytes = __atomic_load_n(&g_lua_bytes, __ATOMIC_RELAXED);
    return c;
}

void alloc_plugin_enter(void) {
    __atomic_fetch_add(&g_in_plugin, 1, __ATOMIC_RELAXED);
}

void alloc_plugin_leave(void) {
    __atomic_fetch_sub(&g_in_plugin, 1, __ATOMIC_RELAXED);
}

void *alloc_lua(void *ud, void *ptr, size_t osize, size_t nsize) {
    (void)ud;
    if (nsize == 0) {
        __libc_free(ptr);
        return NULL;
    }
    /* A null ptr means a new block, where osize need not be a size, so all of nsize is counted.
       Growing from 32 to 48 bytes adds one block and 16 bytes; shrinking adds nothing. */
    if (ptr == NULL || nsize > osize) {
        __atomic_fetch_add(&g_lua, 1, __ATOMIC_RELAXED);
        __atomic_fetch_add(&g_lua_bytes, ptr == NULL ? nsize : nsize - osize, __ATOMIC_RELAXED);
    }
    return __libc_realloc(ptr, nsize);
}

void *malloc(size_t size) {
    count_one();
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size) {
    count_one();
    return __libc_calloc(n, size);
}

void *realloc(void *ptr, size_t size) {
    /* In glibc a realloc to size 0 frees the block, so it is not counted as an allocation. */
    if (size != 0)
        count_one();
    return __libc_realloc(ptr, size);
}

void free(void *ptr) {
    __libc_free(ptr);
}

void *memalign(size_t alignment, size_t size) {
    count_one();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    count_one();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    /* A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16 and is
       refused. Refused calls are not counted, while one that ends in ENOMEM is. */
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    count_one();
    void *p = __libc_memalign(alignment, size);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) {
    count_one();
    return __libc_valloc(size);
}

void *pvalloc(size_t size) {
    count_one();
    return __libc_pvalloc(size);
}
