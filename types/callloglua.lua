---@meta libcallloglua

-- Type annotations for the language server: the table `callloglua` that
-- `require "libcallloglua"` registers. Every integer a function takes or gives
-- is a 32-bit signed value, as on the device; text is handed on byte for byte.
-- An integer argument is converted as the device's Lua converts it: cut
-- towards zero (a numeric string is its number); a number whose cut value
-- lies outside -2147483648..2147483647, NaN and both infinities count as
-- 2147483647.

---A type mask: bit 1 incoming, bit 2 missed and rejected, bit 4 outgoing;
---with bit 8, the running calls instead (bit 1 incoming, bit 4 outgoing).
---@alias callloglua.TypeMask integer

---The flags argument: bit 1 adds `inBook` to every entry, bit 2 leaves out
---calls on ports 40 to 49 that left an answering-machine message, bit 4 leaves
---out calls on port 5.
---@alias callloglua.Flags integer

---How to use the entries `GetAllSince` returns: `"delta"` adds them to those
---the script holds, `"all"` replaces what it holds (the list was rebuilt).
---@alias callloglua.SinceKind "delta"|"all"

---One call-list entry.
---@class callloglua.Entry
---@field name string The other party's name; `""` when there is none.
---@field inBook? 0|1 Whether `name` is in the phonebook; only with flags bit 1.
---@field number_type string Type of the number, as text.
---@field port integer Port of the call, 0..255; -1 for call types 2 and 3.
---@field number string The other party's number.
---@field chargeunits integer Charge units, 0..65535.
---@field port_name string Name of the port.
---@field duration string Length of the call, `"h:mm"`; a started minute counts in full.
---@field date string Local time of the call, `"dd.mm.yy hh:mm"`.
---@field call_type integer 1 incoming, 2 and 3 missed and rejected, 4 outgoing, 5 and 6 running.
---@field path string Recording of the answering-machine message left by the call, or `""`.
---@field msn string The device's own number the call belongs to.
---@field msn_type 0|1|2|3 Kind of the own number.
---@field msn_name string Name of the own number.
---@field id integer Sequence number; a newer entry has a greater id (compared as unsigned).

---One answering-machine message.
---@class callloglua.Message
---@field tam integer The answering machine.
---@field index integer The message's number on its answering machine, 0..255.
---@field duration string Length of the message, `"h:mm"`.
---@field date string When it was recorded, `"dd.mm.yy hh:mm"`.
---@field name? string The caller's name, from the call list or the phonebook; absent when none was found.
---@field inBook? 0|1 Whether the caller is in the phonebook; absent when no name was found (0 without a phonebook).
---@field number string The caller's number.
---@field called_pty string The number that was called.
---@field path string The recording's path.
---@field new boolean Whether the message is still unheard.

---@class callloglua
callloglua = {}

---Every call that passes the filter, newest first.
---@param mask callloglua.TypeMask
---@param flags? callloglua.Flags 0 when absent.
---@return callloglua.Entry[] entries
---@return integer firstsave Hand it back to `GetAllSince`.
---@overload fun(mask: callloglua.TypeMask): callloglua.Entry[], integer
function callloglua.GetAll(mask, flags) end

---The calls newer than `since_id` while `firstsave` is still the list's
---firstsave (`"delta"`), else every call that passes the filter (`"all"`).
---With fewer than three arguments it returns no value at all, not nil:
---`select("#", callloglua.GetAllSince(7, 0))` is 0.
---@param mask callloglua.TypeMask
---@param since_id integer The `id` of the newest entry the script holds.
---@param firstsave integer The firstsave the script got with those entries.
---@param flags? callloglua.Flags 0 when absent.
---@return callloglua.Entry[] entries
---@return integer firstsave
---@return callloglua.SinceKind kind
---@overload fun(mask: callloglua.TypeMask, since_id: integer, firstsave: integer): callloglua.Entry[], integer, callloglua.SinceKind
---@overload fun(mask?: any, since_id?: any)
function callloglua.GetAllSince(mask, since_id, firstsave, flags) end

---The newest `n` calls that pass the filter (at most 400).
---@param n integer
---@param mask callloglua.TypeMask
---@param flags? callloglua.Flags 0 when absent.
---@return callloglua.Entry[] entries
---@return integer firstsave
---@overload fun(n: integer, mask: callloglua.TypeMask): callloglua.Entry[], integer
function callloglua.GetFirstN(n, mask, flags) end

---At most `n` calls that pass the filter, after the newest `skip` of them.
---@param skip integer A negative value counts as 0.
---@param n integer
---@param mask callloglua.TypeMask
---@param flags? callloglua.Flags 0 when absent.
---@return callloglua.Entry[] entries
---@return integer firstsave
---@overload fun(skip: integer, n: integer, mask: callloglua.TypeMask): callloglua.Entry[], integer
function callloglua.GetRange(skip, n, mask, flags) end

---The number of calls that pass the filter (flags bit 1 has no effect).
---@param mask callloglua.TypeMask
---@param flags? callloglua.Flags 0 when absent.
---@return integer count
---@overload fun(mask: callloglua.TypeMask): integer
function callloglua.GetNumCalls(mask, flags) end

---The sum of the service's three counts of today's calls; flags bit 2 leaves
---out the second count, bit 4 the third.
---@param arg integer Handed to the service unchanged.
---@param flags? callloglua.Flags 0 when absent.
---@return integer count
---@overload fun(arg: integer): integer
function callloglua.GetNumCallsToday(arg, flags) end

---The ring position (0..399) of the newest entry.
---@return integer position
function callloglua.GetNewestIndex() end

---The ring position (0..399) of the oldest entry.
---@return integer position
function callloglua.GetOldestIndex() end

---Empties the call list.
function callloglua.ClearList() end

---Clears the call types the bits select: 1 incoming, 2 missed and rejected,
---4 outgoing. Running calls are never cleared.
---@param bits integer
function callloglua.ClearListByType(bits) end

---The call list's active flag, as the service gives it.
---@return integer active
function callloglua.GetActive() end

---Sets the call list's active flag; any value but 0 and 1 is ignored.
---@param value integer 0 or 1 take effect
function callloglua.SetActive(value) end

---The device's internal number for a port: 0..3 give 1..4, 4 gives 50,
---10..29 give 610..629, 40..49 give 600..609. Other ports give no value at
---all, not nil: `select("#", callloglua.Port2IntNumber(5))` is 0 and
---`tostring(callloglua.Port2IntNumber(5))` raises; write
---`callloglua.Port2IntNumber(p) or "-"`.
---@param port integer
---@return integer? number No value at all for a port without a number.
function callloglua.Port2IntNumber(port) end

---The messages of an answering machine, in the order the service sends them.
---@param tam? integer -1 when absent.
---@return callloglua.Message[] messages
---@return integer result The service's result; 1 when it could not be reached.
---@overload fun(): callloglua.Message[], integer
function callloglua.GetTamCalls(tam) end

---A window of the messages: at most `count` after the first `skip`.
---@param tam? integer -1 when absent.
---@param skip? integer 0 when absent; a negative value counts as 0.
---@param count? integer -1 (no limit) when absent; any negative value means no limit.
---@return callloglua.Message[] messages
---@return integer result The service's result; 1 when it could not be reached.
---@overload fun(): callloglua.Message[], integer
---@overload fun(tam: integer): callloglua.Message[], integer
---@overload fun(tam: integer, skip: integer): callloglua.Message[], integer
function callloglua.GetTamCallsRange(tam, skip, count) end

---Deletes one message.
---@param tam? integer -1 when absent.
---@param index? integer -1 when absent.
---@return integer result The service's result, unchanged.
---@overload fun(): integer
---@overload fun(tam: integer): integer
function callloglua.DeleteTamCall(tam, index) end

---Sets a flag on one message.
---@param tam? integer -1 when absent.
---@param index? integer -1 when absent.
---@param flag? integer 0 when absent.
---@return integer result The service's result, unchanged.
---@overload fun(): integer
---@overload fun(tam: integer): integer
---@overload fun(tam: integer, index: integer): integer
function callloglua.SetFlagOnTamCall(tam, index, flag) end

---Clears an answering machine.
---@param tam? integer -1 when absent.
---@return integer result The service's result; 1 when it could not be reached.
---@overload fun(): integer
function callloglua.ClearTam(tam) end

return callloglua
