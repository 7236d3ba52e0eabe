/* Call-log service library, libcalllog.so.1, as the module sees it. */
#ifndef CALLLOGLUA_CALLLOG_H
#define CALLLOGLUA_CALLLOG_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

int call_log_lock(void);
int call_log_unlock(void);
int call_log_get_newest_index(void);
int call_log_get_oldest_index(void);
/* NULL for an empty position. Valid and unchanged while the lock is held. */
CallLogEntry *call_log_get_entry_by_pos_fast(int pos);
int call_log_get_firstsave(void);
int call_log_get_calls_today(int arg, int *first, int *second, int *third);
int call_log_clear(void);
int call_log_clear_by_type(int call_type);
int call_log_get_active(void);
int call_log_set_active(int active);
/* A real descriptor, closed by the caller with close(); < 0 on failure. */
int call_log_open_tam(void);
int call_log_send_tam_msg(int fd, TamMessage *msg);      /* < 0 on failure */
int call_log_recv_msg_from_tam(int fd, TamMessage *msg); /* < 0 on failure */
int tam_delete_tam_call(int tam, int index);
int tam_set_flag_on_tam_call(int tam, int index, int flag);

#ifdef __cplusplus
}
#endif

#endif
