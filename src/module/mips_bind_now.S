/* MIPS only. The module is linked with -z now, so the loader fills every
 * GOT entry before the first call and the linker's lazy-binding stubs
 * (16 bytes per imported function) would never run. The linker leaves a
 * function's stub out once something other than a call refers to its GOT
 * entry: one word each does that here. Kept by -Wl,--undefined in the
 * build. An import left off this list only gets its stub back, which the
 * release check reports; a name the module no longer calls would stay
 * imported, which it reports too. */
	.section .rodata.callloglua_bind_now,"a",@progbits
	.align	2
	.globl	callloglua_bind_now
	.hidden	callloglua_bind_now
callloglua_bind_now:
	.irp	f, \
		lua_createtable, lua_error, lua_gettop, lua_pcall, lua_pushboolean, \
		lua_pushcclosure, lua_pushinteger, lua_pushlightuserdata, lua_pushlstring, \
		lua_pushnil, lua_pushvalue, lua_rawseti, lua_setfield, lua_settop, lua_touserdata, \
		luaL_checknumber, luaL_error, luaL_register, \
		call_log_clear, call_log_clear_by_type, call_log_get_active, \
		call_log_get_calls_today, call_log_get_entry_by_pos_fast, call_log_get_firstsave, \
		call_log_get_newest_index, call_log_get_oldest_index, call_log_lock, \
		call_log_open_tam, call_log_recv_msg_from_tam, call_log_send_tam_msg, \
		call_log_set_active, call_log_unlock, tam_delete_tam_call, tam_set_flag_on_tam_call, \
		__errno_location, close, dlopen, dlsym, free, iconv, iconv_close, iconv_open, \
		localtime_r, malloc, memchr, memcmp, memcpy, memset, pthread_self, shmat, shmget, \
		strlen, time
	.reloc	., R_MIPS_GOT16, \f
	.word	0
	.endr
	.size	callloglua_bind_now, . - callloglua_bind_now
