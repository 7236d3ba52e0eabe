// A writer process adds calls to the device, clears by type and wraps the ring
// many times while this process runs every query, counter and message list of
// the module. Each entry the writer makes is self-checking: every field
// follows from its id, so a table built from a half-written or moved record
// shows up. A finalizer that the collector runs over and over, inside the
// queries too, reads the call list again from there.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "calllog.h"
#include "sim_fields.h"
#include "test_support.h"

namespace {

constexpr uint32_t kBatch = 100;           // calls the writer adds per round of queries
constexpr uint32_t kMinPushes = 40 * 400;  // the ring wraps at least forty times
constexpr uint32_t kMaxId = 20000;         // the writer stops adding after this id
constexpr uint64_t kMinEntries = 10000;    // entry tables to check at the least
constexpr uint32_t kMaxRounds = 200000;    // safety cap, far beyond what is needed
constexpr uint32_t kTypeClearEvery = 97;   // ids at which a type is cleared
constexpr uint32_t kFullClearEvery = 1500; // ids at which the list is emptied
constexpr int32_t kStoredDateBase = 1500000000;
constexpr int kMessages = 32;
constexpr int32_t kListResult = 3, kClearResult = 5, kDeleteResult = 7, kFlagResult = 8;

// Each finalizer arms the next and checks what a short query gives it
// against the writer's scheme; a collector that runs all the time calls
// them while the module builds its tables.
const char kNestedReader[] = R"(
  local cl = callloglua
  nested = {runs = 0, in_query = 0, entries = 0, torn = 0}
  local function arm()
    getmetatable(newproxy(true)).__gc = function()
      nested.runs = nested.runs + 1
      if in_query then nested.in_query = nested.in_query + 1 end
      local last
      for _, e in ipairs((cl.GetFirstN(8, 7))) do
        if e.name ~= "caller-" .. e.id or e.number ~= tostring(e.id) or e.msn ~= "9" .. e.id or
           (last and e.id >= last) then
          nested.torn = nested.torn + 1
        end
        last = e.id
        nested.entries = nested.entries + 1
      end
      arm()
    end
  end
  arm()
  collectgarbage("setpause", 50)
  collectgarbage("setstepmul", 1000)
)";

// Progress shared between the two processes.
struct Shared {
    uint32_t rounds; // rounds of queries the reader has finished
    uint32_t pushes;
    uint32_t type_clears;
    uint32_t full_clears;
    int32_t stop;
};

uint32_t load(const uint32_t &v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
void store(uint32_t &v, uint32_t x) {
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}

std::string format(const char *fmt, uint32_t v) {
    char b[64];
    snprintf(b, sizeof b, fmt, v);
    return b;
}

uint32_t call_type_of(uint32_t id) {
    return 1 + id % 6;
}
bool running(uint32_t id) {
    return call_type_of(id) >= 5;
}
bool in_book(uint32_t id) {
    return id % 40 == 0;
}
bool has_path(uint32_t id) {
    return id % 3 != 0;
}
int32_t date_of(uint32_t id, time_t t0) {
    return running(id) ? static_cast<int32_t>(t0 - id % 3600)
                       : kStoredDateBase + static_cast<int32_t>(id * 61);
}

// The entry the writer makes for id; every field follows from the id.
CallLogEntry writer_entry(uint32_t id, time_t t0) {
    const uint8_t port = static_cast<uint8_t>(id % 50);
    CallLogEntry e = testsupport::make_entry(
        id, call_type_of(id), port, format("caller-%u", id).c_str(), format("%u", id).c_str());
    using testsupport::fill_field;
    fill_field(e.number_type, sizeof e.number_type, format("nt-%u", id % 7).c_str());
    fill_field(e.port_name, sizeof e.port_name, format("port-%u", port).c_str());
    fill_field(e.msn, sizeof e.msn, format("9%u", id).c_str());
    fill_field(e.msn_name, sizeof e.msn_name, format("m%u", id).c_str());
    fill_field(e.path, sizeof e.path, has_path(id) ? format("/rec/%u", id).c_str() : "");
    e.chargeunits = static_cast<uint16_t>(id * 13);
    e.duration = id * 7 % 5000;
    e.msn_type = id % 5;
    e.date = date_of(id, t0);
    return e;
}

// The writer: adds calls under the call-log lock as the device does, clears a
// type now and then and empties the list with a new firstsave more rarely.
// Adds one batch per round of queries, so the two always overlap.
[[noreturn]] void run_writer(Shared &sh, time_t t0) {
    uint32_t id = 1;
    uint32_t batch = 0;
    while (!__atomic_load_n(&sh.stop, __ATOMIC_ACQUIRE)) {
        const uint32_t seen = load(sh.rounds);
        for (uint32_t i = 0; i < kBatch && id <= kMaxId; ++i, ++id) {
            const CallLogEntry e = writer_entry(id, t0);
            call_log_lock();
            calllog_sim_push_call(&e);
            if (id % kTypeClearEvery == 0) {
                call_log_clear_by_type(static_cast<int>(1 + id / kTypeClearEvery % 4));
                store(sh.type_clears, load(sh.type_clears) + 1);
            }
            if (id % kFullClearEvery == 0) {
                call_log_clear();
                calllog_sim_set_firstsave(static_cast<int>(id / kFullClearEvery));
                store(sh.full_clears, load(sh.full_clears) + 1);
            }
            call_log_unlock();
            store(sh.pushes, load(sh.pushes) + 1);
        }
        ++batch;
        calllog_sim_set_today(static_cast<int>(batch), static_cast<int>(2 * batch),
                              static_cast<int>(4 * batch));
        while (load(sh.rounds) == seen && !__atomic_load_n(&sh.stop, __ATOMIC_ACQUIRE))
            usleep(100);
    }
    _exit(0);
}

// Messages whose path and number name a writer entry on an answering-machine
// port; a third of those entries have no path, so never match.
uint32_t message_id(int j) {
    static const uint32_t extra[] = {440, 1240}; // also in the phonebook by name
    return j < 30 ? static_cast<uint32_t>(50 * j + 40 + j % 10) : extra[j - 30];
}
bool number_in_book(int j) {
    return j % 4 == 0;
}

TamCall writer_message(int j) {
    const uint32_t id = message_id(j);
    TamCall c = testsupport::make_message(static_cast<uint8_t>(j), 1 + j % 2,
                                          format("%u", id).c_str(), format("/rec/%u", id).c_str());
    testsupport::fill_field(c.called_pty, sizeof c.called_pty, format("cp-%u", j).c_str());
    const uint32_t duration = static_cast<uint32_t>(j) * 45;
    const uint32_t is_new = j % 2;
    memcpy(reinterpret_cast<unsigned char *>(&c) + offsetof(TamCall, duration), &duration, 4);
    memcpy(reinterpret_cast<unsigned char *>(&c) + offsetof(TamCall, is_new), &is_new, 4);
    c.day = static_cast<uint8_t>(1 + j % 28);
    c.month = static_cast<uint8_t>(1 + j % 12);
    c.year = static_cast<uint8_t>(j);
    c.hour = static_cast<uint8_t>(j % 24);
    c.minute = static_cast<uint8_t>(j % 60);
    return c;
}

std::string phonebook_file() {
    std::string lines;
    for (uint32_t id = 40; id <= kMaxId; id += 40)
        lines += format("0\tn%u\t", id) + format("caller-%u\n", id);
    for (int j = 0; j < kMessages; ++j)
        if (number_in_book(j))
            lines += format("0\t%u\t", message_id(j)) + format("book-%u\n", message_id(j));
    return lines;
}

// Whole minutes a running call shows after seconds, as the device rounds.
uint32_t rounded_minutes(uint64_t seconds) {
    const uint32_t s = static_cast<uint32_t>(seconds);
    return s == 0 ? 0 : (s / 60 + 1) * 60u / 60;
}
using testsupport::device_duration_text;
std::string date_text(int32_t date) {
    const time_t when = date;
    struct tm tm;
    gmtime_r(&when, &tm);
    char b[32];
    strftime(b, sizeof b, "%d.%m.%y %H:%M", &tm);
    return b;
}

bool type_selected(uint32_t type, int32_t mask) {
    if (mask & 8)
        return (type == 5 && (mask & 1)) || (type == 6 && (mask & 4));
    return (type == 1 && (mask & 1)) || ((type == 2 || type == 3) && (mask & 2)) ||
           (type == 4 && (mask & 4));
}

class ConcurrentWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        ASSERT_EQ(calllog_sim_attach(nullptr), 0);
        calllog_sim_reset();
        calllog_sim_set_exchange_results(kListResult, kClearResult);
        calllog_sim_set_tam_results(kDeleteResult, kFlagResult);
        for (int j = 0; j < kMessages; ++j) {
            const TamCall c = writer_message(j);
            calllog_sim_add_message(&c);
        }
        testsupport::write_phonebook(phonebook_file());
        t0_ = time(nullptr);
        void *p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        sh_ = static_cast<Shared *>(p);
        memset(sh_, 0, sizeof *sh_);
        writer_ = fork();
        ASSERT_GE(writer_, 0);
        if (writer_ == 0)
            run_writer(*sh_, t0_);
        L = testsupport::new_state();
        ASSERT_TRUE(testsupport::open_module(L));
        ASSERT_STREQ(testsupport::run(L, kNestedReader), "");
    }
    void TearDown() override {
        stop_writer();
        if (L)
            lua_close(L);
        if (sh_)
            munmap(sh_, sizeof *sh_);
    }
    // 0 when the writer ran to its end and exited cleanly.
    int stop_writer() {
        if (writer_ <= 0)
            return 0;
        __atomic_store_n(&sh_->stop, 1, __ATOMIC_RELEASE);
        int status = 0;
        const pid_t w = waitpid(writer_, &status, 0);
        writer_ = 0;
        return w > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }

    void fail(const std::string &what) {
        if (++errors_ <= 10)
            first_errors_ += what + "\n";
    }

    // callloglua.<fn>(args) on an empty stack; the results stay on it.
    int call(const char *fn, const std::vector<int32_t> &args) {
        if (testsupport::call_module(L, fn, args) != 0) {
            fail(std::string(fn) + ": " + lua_tostring(L, -1));
            lua_settop(L, 0);
        }
        ++queries_;
        return lua_gettop(L);
    }

    // Field of the table at index t; "<type>" when it is not a string.
    std::string text(int t, const char *key) {
        lua_getfield(L, t, key);
        size_t len = 0;
        const char *s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
        std::string v = s ? std::string(s, len) : std::string("<") + luaL_typename(L, -1) + ">";
        lua_pop(L, 1);
        return v;
    }
    // Integer field, or INT64_MIN when it is missing or not a number.
    int64_t integer(int t, const char *key) {
        lua_getfield(L, t, key);
        const int64_t v = lua_type(L, -1) == LUA_TNUMBER ? lua_tointeger(L, -1) : INT64_MIN;
        lua_pop(L, 1);
        return v;
    }
    int keys(int t) {
        int n = 0;
        lua_pushnil(L);
        while (lua_next(L, t)) {
            ++n;
            lua_pop(L, 1);
        }
        return n;
    }

    // The entry table at index t against the writer's entry for its id, and
    // against the filter of the query that returned it. Returns the id.
    uint32_t check_entry(int t, int32_t mask, int32_t flags, time_t before, time_t after) {
        const uint32_t id = static_cast<uint32_t>(integer(t, "id"));
        const CallLogEntry e = writer_entry(id, t0_);
        const std::string at = format("entry %u: ", id);
        auto same = [&](const char *key, const std::string &want) {
            const std::string got = text(t, key);
            if (got != want)
                fail(at + key + " is '" + got + "', want '" + want + "'");
        };
        auto same_int = [&](const char *key, int64_t want) {
            const int64_t got = integer(t, key);
            if (got != want)
                fail(at + key + " is " + std::to_string(got) + ", want " + std::to_string(want));
        };
        if (id == 0 || id > kMaxId) {
            fail(at + "not an id the writer used");
            return id;
        }
        same("name", e.name);
        same("number", e.number);
        same("number_type", e.number_type);
        same("port_name", e.port_name);
        same("path", e.path);
        same("msn", e.msn);
        same("msn_name", e.msn_name);
        same("date", date_text(e.date));
        same_int("port", e.call_type == 2 || e.call_type == 3 ? -1 : e.port);
        same_int("chargeunits", e.chargeunits);
        same_int("call_type", e.call_type);
        same_int("msn_type", e.msn_type <= 3 ? e.msn_type : 0);
        if (running(id)) {
            // Shown as the time since the start, which runs on during the query.
            const uint32_t lo = rounded_minutes(static_cast<uint64_t>(before - e.date));
            const uint32_t hi = rounded_minutes(static_cast<uint64_t>(after - e.date));
            const std::string got = text(t, "duration");
            unsigned h = 0, m = 0;
            if (sscanf(got.c_str(), "%u:%u", &h, &m) != 2 || h * 60 + m < lo || h * 60 + m > hi)
                fail(at + "duration " + got + " outside " +
                     device_duration_text(static_cast<uint32_t>(before - e.date)) + ".." +
                     device_duration_text(static_cast<uint32_t>(after - e.date)));
        } else {
            same("duration", device_duration_text(e.duration));
        }
        if (flags & 1)
            same_int("inBook", in_book(id) ? 1 : 0);
        if (keys(t) != SIM_CALL_FIELD_COUNT + ((flags & 1) ? 1 : 0))
            fail(at + "wrong number of keys");
        const bool excluded = (e.port == 5 && (flags & 4)) ||
                              (e.port >= 40 && e.port <= 49 && has_path(id) && (flags & 2));
        if (excluded || !type_selected(e.call_type, mask))
            fail(at + "does not pass the filter of the query");
        ++entries_;
        return id;
    }

    // The array at index 1: consistent entries, newest first, within the ring.
    std::vector<uint32_t> check_array(const char *what, int32_t mask, int32_t flags, int limit,
                                      time_t before, time_t after) {
        std::vector<uint32_t> ids;
        if (!lua_istable(L, 1)) {
            fail(std::string(what) + ": no array");
            return ids;
        }
        const int n = static_cast<int>(lua_objlen(L, 1));
        if (n > limit)
            fail(std::string(what) + ": " + std::to_string(n) + " entries");
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, 1, i);
            const uint32_t id = check_entry(lua_gettop(L), mask, flags, before, after);
            lua_pop(L, 1);
            if (!ids.empty() && id >= ids.back())
                fail(std::string(what) + ": ids not falling at " + std::to_string(id));
            ids.push_back(id);
        }
        return ids;
    }

    void set_in_query(bool on) {
        lua_pushboolean(L, on);
        lua_setglobal(L, "in_query");
    }
    // Field of the finalizers' tally.
    uint64_t nested(const char *key) {
        lua_getglobal(L, "nested");
        lua_getfield(L, -1, key);
        const uint64_t v = static_cast<uint64_t>(lua_tonumber(L, -1));
        lua_pop(L, 2);
        return v;
    }

    void list_query(uint32_t round) {
        struct Q {
            const char *fn;
            int32_t mask, flags, a, b;
        };
        static const Q queries[] = {
            {"GetAll", 7, 0, 0, 0},      {"GetAllSince", 7, 0, 0, 0}, {"GetFirstN", 5, 0, 50, 0},
            {"GetRange", 7, 0, 30, 100}, {"GetAll", 15, 1, 0, 0},     {"GetAllSince", 15, 1, 0, 0},
            {"GetFirstN", 7, 1, 500, 0}, {"GetRange", 2, 1, 0, 1},    {"GetAll", 13, 7, 0, 0},
            {"GetAllSince", 7, 6, 0, 0}, {"GetFirstN", -1, 4, 5, 0},  {"GetRange", 7, 2, 390, 50},
            {"GetAll", -1, 0, 0, 0},
        };
        const Q &q = queries[round % (sizeof queries / sizeof queries[0])];
        const std::string fn = q.fn;
        const time_t before = time(nullptr);
        set_in_query(true);
        int limit = 400;
        int n;
        if (fn == "GetAll") {
            n = call("GetAll", {q.mask, q.flags});
        } else if (fn == "GetFirstN") {
            n = call("GetFirstN", {q.a, q.mask, q.flags});
            limit = q.a < 400 ? q.a : 400;
        } else if (fn == "GetRange") {
            n = call("GetRange", {q.a, q.b, q.mask, q.flags});
            limit = q.b < 400 - q.a ? q.b : 400 - q.a;
        } else {
            Since &s = since_[q.mask & 8 ? 1 : 0];
            n = call("GetAllSince", {q.mask, static_cast<int32_t>(s.id), s.firstsave, q.flags});
        }
        set_in_query(false);
        const time_t after = time(nullptr);
        if (n != (fn == "GetAllSince" ? 3 : 2) || !lua_isnumber(L, 2)) {
            fail(fn + ": " + std::to_string(n) + " results");
            return;
        }
        const std::vector<uint32_t> ids = check_array(q.fn, q.mask, q.flags, limit, before, after);
        if (fn == "GetAllSince") {
            Since &s = since_[q.mask & 8 ? 1 : 0];
            lua_settop(L, 3);
            const std::string tag = lua_tostring(L, 3) ? lua_tostring(L, 3) : "<none>";
            if (tag == "delta") {
                ++deltas_;
                for (uint32_t id : ids)
                    if (id <= s.id)
                        fail("GetAllSince: delta holds " + std::to_string(id) + ", not above " +
                             std::to_string(s.id));
            } else if (tag == "all") {
                ++alls_;
            } else {
                fail("GetAllSince: third result " + tag);
            }
            if (!ids.empty())
                s.id = ids.front();
            s.firstsave = static_cast<int32_t>(lua_tointeger(L, 2));
        }
    }

    void counters(uint32_t round) {
        const int32_t mask = round % 2 ? 7 : 13;
        if (call("GetNumCalls", {mask, static_cast<int32_t>(round % 8)}) != 1 ||
            lua_tointeger(L, 1) < 0 || lua_tointeger(L, 1) > 400)
            fail("GetNumCalls: " + std::to_string(lua_tointeger(L, 1)));
        // The writer sets the three counts to k, 2k and 4k at once.
        static const struct {
            int32_t flags, factor;
        } today[] = {{0, 7}, {2, 5}, {4, 3}, {6, 1}, {1, 7}};
        const auto &d = today[round % 5];
        if (call("GetNumCallsToday", {0, d.flags}) != 1 || lua_tointeger(L, 1) % d.factor != 0)
            fail("GetNumCallsToday: " + std::to_string(lua_tointeger(L, 1)));
        for (const char *fn : {"GetNewestIndex", "GetOldestIndex"})
            if (call(fn, {}) != 1 || lua_tointeger(L, 1) < 0 || lua_tointeger(L, 1) > 399)
                fail(std::string(fn) + ": " + std::to_string(lua_tointeger(L, 1)));
    }

    // A message table: its own fields, and a name either from the writer's
    // entry (while the ring holds it) or from the phonebook.
    void check_message(int t) {
        const int64_t index = integer(t, "index");
        if (index < 0 || index >= kMessages) {
            fail("message index " + std::to_string(index));
            return;
        }
        const int j = static_cast<int>(index);
        const TamCall c = writer_message(j);
        const uint32_t id = message_id(j);
        const std::string at = format("message %u: ", j);
        if (integer(t, "tam") != 1 + j % 2 || text(t, "number") != c.number ||
            text(t, "path") != c.path || text(t, "called_pty") != c.called_pty ||
            text(t, "duration") != device_duration_text(j * 45u))
            fail(at + "fields differ");
        char date[32];
        snprintf(date, sizeof date, "%02d.%02d.%02d %02d:%02d", c.day, c.month, c.year, c.hour,
                 c.minute);
        if (text(t, "date") != date)
            fail(at + "date " + text(t, "date"));
        lua_getfield(L, t, "new");
        if (!lua_isboolean(L, -1) || lua_toboolean(L, -1) != j % 2)
            fail(at + "new");
        lua_pop(L, 1);
        const std::string name = text(t, "name");
        const int64_t book = integer(t, "inBook");
        if (name == format("caller-%u", id)) {
            if (!has_path(id) || book != (in_book(id) ? 1 : 0))
                fail(at + "call-list name with inBook " + std::to_string(book));
            ++names_from_list_;
        } else if (number_in_book(j)) {
            if (name != format("book-%u", id) || book != 1)
                fail(at + "phonebook name '" + name + "', inBook " + std::to_string(book));
        } else if (name != "<nil>" || book != INT64_MIN) {
            fail(at + "name '" + name + "' without a source");
        }
    }

    // The array at index 1 holds count messages, from index first on in steps.
    void check_messages(const char *fn, int first, int count, int step) {
        if (lua_gettop(L) != 2 || lua_tointeger(L, 2) != kListResult || !lua_istable(L, 1)) {
            fail(std::string(fn) + ": results");
            return;
        }
        const int n = static_cast<int>(lua_objlen(L, 1));
        if (n != count)
            fail(std::string(fn) + ": " + std::to_string(n) + " messages");
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, 1, i);
            if (integer(lua_gettop(L), "index") != first + (i - 1) * step)
                fail(std::string(fn) + ": order");
            check_message(lua_gettop(L));
            lua_pop(L, 1);
        }
        message_tables_ += static_cast<uint64_t>(n);
    }

    // Every round lists all messages, so that each entry a message names is
    // seen while the ring holds it; the windows and the maintenance calls
    // take turns.
    void messages(uint32_t round) {
        call("GetTamCalls", {});
        check_messages("GetTamCalls", 0, kMessages, 1);
        if (round % 2) {
            call("GetTamCallsRange", {-1, 5, 10});
            check_messages("GetTamCallsRange", 5, 10, 1);
        } else {
            call("GetTamCalls", {2});
            check_messages("GetTamCalls(2)", 1, kMessages / 2, 2);
        }
        if (call("DeleteTamCall", {9, 0}) != 1 || lua_tointeger(L, 1) != kDeleteResult)
            fail("DeleteTamCall");
        if (call("SetFlagOnTamCall", {9, 0, 1}) != 1 || lua_tointeger(L, 1) != kFlagResult)
            fail("SetFlagOnTamCall");
        if (call("ClearTam", {9}) != 1 || lua_tointeger(L, 1) != kClearResult)
            fail("ClearTam");
    }

    struct Since {
        uint32_t id;
        int32_t firstsave;
    };

    lua_State *L = nullptr;
    Shared *sh_ = nullptr;
    pid_t writer_ = 0;
    time_t t0_ = 0;
    Since since_[2] = {{0, 0}, {0, 0}};
    int errors_ = 0;
    std::string first_errors_;
    uint64_t queries_ = 0, entries_ = 0, message_tables_ = 0, names_from_list_ = 0;
    uint64_t deltas_ = 0, alls_ = 0;
};

TEST_F(ConcurrentWriter, EveryTableIsAWholeEntryAsTheWriterWroteIt) {
    uint32_t round = 0;
    while (entries_ < kMinEntries || load(sh_->pushes) < kMinPushes) {
        ASSERT_LT(round, kMaxRounds) << "the writer made no progress";
        list_query(round);
        counters(round);
        messages(round);
        store(sh_->rounds, ++round);
    }
    const uint32_t pushes = load(sh_->pushes);
    const uint32_t type_clears = load(sh_->type_clears);
    const uint32_t full_clears = load(sh_->full_clears);
    EXPECT_EQ(stop_writer(), 0) << "the writer did not exit cleanly";
    EXPECT_EQ(errors_, 0) << first_errors_;

    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.lock_depth, 0);
    EXPECT_EQ(st.double_locks, 0u);
    EXPECT_EQ(st.stray_unlocks, 0u);
    EXPECT_EQ(st.lock_count, st.unlock_count);
    EXPECT_GT(deltas_, 0u);
    EXPECT_GT(alls_, 0u) << "the firstsave changes reached GetAllSince";
    EXPECT_GT(names_from_list_, 0u) << "messages found their calls in the ring";
    EXPECT_EQ(nested("torn"), 0u) << "torn entries read from a finalizer";
    EXPECT_GT(nested("in_query"), 0u) << "no finalizer ran inside a query";

    printf(
        "checked %llu queries (%u rounds), %llu entry tables, %llu message tables "
        "(%llu named from the call list), %llu delta and %llu all; writer added %u calls, "
        "cleared a type %u times, emptied the list %u times; finalizers read %llu entries in %llu "
        "queries, %llu of them inside a query\n",
        static_cast<unsigned long long>(queries_), round, static_cast<unsigned long long>(entries_),
        static_cast<unsigned long long>(message_tables_),
        static_cast<unsigned long long>(names_from_list_), static_cast<unsigned long long>(deltas_),
        static_cast<unsigned long long>(alls_), pushes, type_clears, full_clears,
        static_cast<unsigned long long>(nested("entries")),
        static_cast<unsigned long long>(nested("runs")),
        static_cast<unsigned long long>(nested("in_query")));
}

} // namespace
