---@meta callviews

-- Type annotations for the language server: the page library that
-- `require "callviews"` gives (examples/callviews.lua; docs/callviews.md).

---@class callviews
---@field VERSION string The interface's version; it changes only when a function changes.
---@field KINDS table<integer, string> A call type's name: 1 "Incoming", 2 "Missed", ...
---@field SITE_LINKS string The line of links to the device's pages, as HTML.
local callviews = {}

---Whether s is well-formed UTF-8.
---@param s string
---@return boolean
function callviews.is_utf8(s) end

---s as UTF-8: itself when it is UTF-8 already, else its bytes read as Latin-1.
---@param s string
---@return string
function callviews.to_utf8(s) end

---The time a date text `"dd.mm.yy hh:mm"` stands for, in local time; years 00 to 38 are
---2000 to 2038, 39 to 99 are 1939 to 1999. nil for a text that is no such date.
---@param text string
---@return integer?
function callviews.call_time(text) end

---Whether a date text is on the same day as now (default: the current time), in local time.
---@param text string
---@param now? integer
---@return boolean
function callviews.is_today(text, now) end

---The number of pages of size items for total items, at least 1.
---@param total integer
---@param size integer
---@return integer
function callviews.page_count(total, size) end

---The skip and count that `GetRange` takes for page n (from 1) of size items.
---@param n integer
---@param size integer
---@return integer skip
---@return integer count
function callviews.page_range(n, size) end

---Any value as HTML text, names converted to UTF-8.
---@param s any
---@return string
function callviews.html(s) end

---Calls as the queries return them, as one HTML table.
---@param calls callloglua.Entry[]
---@return string
function callviews.call_table(calls) end

---A whole HTML document around body; without the line of links when standalone is true.
---@param title string
---@param body string[]
---@param standalone? boolean
---@return string
function callviews.document(title, body, standalone) end

---Writes a CGI script's whole answer: status, headers and the document; without the line of
---links when standalone is true.
---@param status string
---@param title string
---@param body string[]
---@param standalone? boolean
function callviews.reply(status, title, body, standalone) end

---The number that key has in a query string: absent when the key is not there, nil when its
---value is not a plain number of at most digits digits.
---@param query string
---@param key string
---@param absent any
---@param digits integer
---@return integer|any|nil
function callviews.query_number(query, key, absent, digits) end

---Who left a message, as text.
---@param m callloglua.Message
---@return string
function callviews.caller(m) end

---The caller's name alone: "(no name)", "(unknown caller)" or the name as UTF-8.
---@param m callloglua.Message
---@return string
function callviews.caller_name(m) end

---The messages by machine, and how many are new.
---@param messages callloglua.Message[]
---@return { tam: integer, messages: callloglua.Message[] }[] machines
---@return integer new
function callviews.by_machine(messages) end

---One machine's messages as an HTML table.
---@param messages callloglua.Message[]
---@return string
function callviews.message_table(messages) end

return callviews
