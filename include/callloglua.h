/* What libcallloglua exports to other native code. */
#ifndef CALLLOGLUA_H
#define CALLLOGLUA_H

#include <stdint.h>

#include "phonebook.h"
#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

#define CALLLOGLUA_API __attribute__((visibility("default")))

CALLLOGLUA_API int luaopen_libcallloglua(struct lua_State *L);
CALLLOGLUA_API int isInFonBuch(const char *name);
CALLLOGLUA_API char *utf8_to_latin1_with_alloc(const char *text);
/* On a thread where a query of the module holds the call-log lock (from a
 * hook or finalizer inside it), add_tam_call_name_from_call_log searches
 * under that lock and the p... functions raise a Lua error without asking
 * the service. */
CALLLOGLUA_API void add_tam_call_name_from_call_log(struct lua_State *L, const TamCall *call,
                                                    int with_in_book);
CALLLOGLUA_API int pGetTamCalls(struct lua_State *L);
CALLLOGLUA_API int pGetTamCallsRange(struct lua_State *L);
CALLLOGLUA_API int pClearTam(struct lua_State *L);
CALLLOGLUA_API int pDeleteTamCall(struct lua_State *L);
CALLLOGLUA_API int pSetFlagOnTamCall(struct lua_State *L);

/* The analyzer takes these declarations for definitions with initializers:
 * the module defines them, zero-initialised.
 * NOLINTBEGIN(bugprone-dynamic-static-initializers) */
extern CALLLOGLUA_API int32_t inBookCache[CALL_LOG_RING_SIZE];
extern CALLLOGLUA_API pb_is_name_in_book_fn pbl_is_name_in_book;
extern CALLLOGLUA_API pb_search_number_fn pbl_search_number;
extern CALLLOGLUA_API pb_free_buffer_fn pbl_free_buffer;
/* NOLINTEND(bugprone-dynamic-static-initializers) */

#ifdef __cplusplus
}
#endif

#endif
