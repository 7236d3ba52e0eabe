/* The fields of the simulated device's records, listed once for the kit: the
 * tool's field tables and their lines in its help, and the calllog_sim Lua
 * module's record builders come from these lists.
 *   X(key, member, kind)
 * key: the name a description, an option or a Lua table gives the field (a
 * message's "new" is the member is_new, as GetTamCalls names it); member:
 * the record's member; kind: UINT, TEXT, CALL_DATE (seconds since 1970) or
 * TAM_DATE (a message's five date bytes, from day on, written as one date). */
#ifndef SIM_FIELDS_H
#define SIM_FIELDS_H

#define SIM_CALL_FIELDS(X)                                                                         \
    X(id, id, UINT)                                                                                \
    X(call_type, call_type, UINT)                                                                  \
    X(port, port, UINT)                                                                            \
    X(number, number, TEXT)                                                                        \
    X(name, name, TEXT)                                                                            \
    X(date, date, CALL_DATE)                                                                       \
    X(duration, duration, UINT)                                                                    \
    X(chargeunits, chargeunits, UINT)                                                              \
    X(number_type, number_type, TEXT)                                                              \
    X(port_name, port_name, TEXT)                                                                  \
    X(msn_type, msn_type, UINT)                                                                    \
    X(msn, msn, TEXT)                                                                              \
    X(msn_name, msn_name, TEXT)                                                                    \
    X(path, path, TEXT)

#define SIM_MESSAGE_FIELDS(X)                                                                      \
    X(tam, tam, UINT)                                                                              \
    X(index, index, UINT)                                                                          \
    X(new, is_new, UINT)                                                                           \
    X(duration, duration, UINT)                                                                    \
    X(number, number, TEXT)                                                                        \
    X(called_pty, called_pty, TEXT)                                                                \
    X(path, path, TEXT)                                                                            \
    X(date, day, TAM_DATE)                                                                         \
    X(day, day, UINT)                                                                              \
    X(month, month, UINT)                                                                          \
    X(year, year, UINT)                                                                            \
    X(hour, hour, UINT)                                                                            \
    X(minute, minute, UINT)

/* How many fields each list has, for what must hold them all. */
#define SIM_CALL_FIELD_NAME(key, member, kind) SIM_CALL_FIELD_##key,
#define SIM_MESSAGE_FIELD_NAME(key, member, kind) SIM_MESSAGE_FIELD_##key,
enum { SIM_CALL_FIELDS(SIM_CALL_FIELD_NAME) SIM_CALL_FIELD_COUNT };
enum { SIM_MESSAGE_FIELDS(SIM_MESSAGE_FIELD_NAME) SIM_MESSAGE_FIELD_COUNT };

/* A field's bit in a set of given fields (one bit per field, 32 at most),
 * by its key as the lists name it: a misspelt key does not compile. */
#define SIM_CALL_FIELD_BIT(key) (1u << SIM_CALL_FIELD_##key)
#define SIM_MESSAGE_FIELD_BIT(key) (1u << SIM_MESSAGE_FIELD_##key)
#ifdef __cplusplus
static_assert(SIM_CALL_FIELD_COUNT <= 32, "a call's fields fit a 32-bit set");
static_assert(SIM_MESSAGE_FIELD_COUNT <= 32, "a message's fields fit a 32-bit set");
#else
_Static_assert(SIM_CALL_FIELD_COUNT <= 32, "a call's fields fit a 32-bit set");
_Static_assert(SIM_MESSAGE_FIELD_COUNT <= 32, "a message's fields fit a 32-bit set");
#endif

/* The bytes a field of a kind takes, from its member's size. */
#define SIM_FIELD_SIZE_UINT(size) (size)
#define SIM_FIELD_SIZE_TEXT(size) (size)
#define SIM_FIELD_SIZE_CALL_DATE(size) (size)
#define SIM_FIELD_SIZE_TAM_DATE(size) 5

#endif
