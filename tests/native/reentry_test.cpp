// Native code that runs from a call hook while a query holds the call-log
// lock: the name step searches under that lock, and the exported functions
// that reach the service for more than the ring refuse before they ask it.
#include <string>

#include "calllist_fixture.h"
#include "lock_wrappers.h"

namespace {

int g_asked = 0;            // service calls other than the lock's and the ring's
int g_asked_under_lock = 0; // those of them made while the lock was held

void note_service_call() {
    ++g_asked;
    if (testsupport::lock_held() > 0)
        ++g_asked_under_lock;
}

} // namespace

// Every service call of the module goes through wrappers on its way to the
// stand-in: the lock's (lock_wrappers.h) and these.
extern "C" {
// params and args are lists in parentheses of their own: a pair more would
// make them expressions.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define CALLLOGLUA_WRAP(ret, name, params, args)                                                   \
    ret name params {                                                                              \
        static auto real = testsupport::next_symbol<ret(*) params>(#name);                         \
        note_service_call();                                                                       \
        return real args;                                                                          \
    }
// NOLINTEND(bugprone-macro-parentheses)
CALLLOGLUA_WRAP(int, call_log_get_calls_today, (int a, int *f, int *s, int *t), (a, f, s, t))
CALLLOGLUA_WRAP(int, call_log_clear, (void), ())
CALLLOGLUA_WRAP(int, call_log_clear_by_type, (int type), (type))
CALLLOGLUA_WRAP(int, call_log_get_active, (void), ())
CALLLOGLUA_WRAP(int, call_log_set_active, (int active), (active))
CALLLOGLUA_WRAP(int, call_log_open_tam, (void), ())
CALLLOGLUA_WRAP(int, tam_delete_tam_call, (int tam, int index), (tam, index))
CALLLOGLUA_WRAP(int, tam_set_flag_on_tam_call, (int tam, int index, int flag), (tam, index, flag))
#undef CALLLOGLUA_WRAP
}

namespace {

using calllisttest::sim_stats;

// What the hook runs, once, the first time it fires under the lock.
void (*g_inside)(lua_State *) = nullptr;

void hook(lua_State *L, lua_Debug *) {
    if (!g_inside || sim_stats().lock_depth == 0)
        return;
    void (*inside)(lua_State *) = g_inside;
    g_inside = nullptr;
    inside(L);
}

TamCall g_message;
std::string g_name;
int g_in_book = -1;

// The name step on a fresh table; leaves the stack as it found it.
void name_step(lua_State *L) {
    lua_newtable(L);
    add_tam_call_name_from_call_log(L, &g_message, 1);
    lua_getfield(L, -1, "name");
    g_name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<nil>";
    lua_getfield(L, -2, "inBook");
    g_in_book = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : -1;
    lua_pop(L, 3);
}

class Reentry : public calllisttest::CallList {
  protected:
    void SetUp() override {
        CallList::SetUp();
        seed();
        testsupport::write_phonebook("0\tx\tAnna\n0\t0777\tCarl\n");
        lua_sethook(L, hook, LUA_MASKCALL, 0);
        g_asked_under_lock = 0;
    }
    static void seed() {
        CallLogEntry ring[3] = {
            calllisttest::entry(3, 1, 1, "", "Other"),
            calllisttest::entry(2, 1, 45, "/rec/2", "Anna"),
            calllisttest::entry(1, 4, 45, "/rec/1", "Bert"),
        };
        testsupport::fill_ring(5, ring, 3);
    }
    // GetAll(7) with g_inside run from the hook under its lock.
    void query_with(void (*inside)(lua_State *)) {
        calllog_sim_clear_log();
        g_inside = inside;
        EXPECT_EQ(call("GetAll", {7}), 2);
        EXPECT_EQ(lua_objlen(L, 1), 3u);
        EXPECT_EQ(g_inside, nullptr) << "the hook never fired under the lock";
        const CallLogSimStats st = sim_stats();
        EXPECT_EQ(st.lock_count, 1u);
        EXPECT_EQ(st.unlock_count, 1u);
        EXPECT_EQ(st.max_lock_depth, 1);
    }
};

TEST_F(Reentry, NameStepSearchesUnderTheQueryLock) {
    struct Case {
        const char *number, *path, *name;
        int in_book;
    };
    const Case cases[] = {
        {"0301", "/rec/2", "Anna", 1},   // from the call list
        {"0301", "/rec/1", "Bert", 0},   // from the call list, not in the book
        {"0777", "/rec/9", "Carl", 1},   // from the phonebook
        {"0888", "/rec/9", "<nil>", -1}, // found nowhere
    };
    for (const Case &c : cases) {
        g_message = testsupport::make_message(1, 1, c.number, c.path);
        query_with(name_step);
        EXPECT_EQ(g_name, c.name) << c.path << " " << c.number;
        EXPECT_EQ(g_in_book, c.in_book) << c.path << " " << c.number;
    }
}

struct Refused {
    const char *name;
    lua_CFunction fn; // nullptr: the function of the module table
};

const Refused kRefused[] = {
    {"ClearList", nullptr},
    {"ClearListByType", nullptr},
    {"SetActive", nullptr},
    {"GetActive", nullptr},
    {"GetNumCallsToday", nullptr},
    {"GetTamCalls", pGetTamCalls},
    {"GetTamCallsRange", pGetTamCallsRange},
    {"ClearTam", pClearTam},
    {"DeleteTamCall", pDeleteTamCall},
    {"SetFlagOnTamCall", pSetFlagOnTamCall},
};
const Refused *g_refused = nullptr;
std::string g_error;

void push_refused(lua_State *L, const Refused &r) {
    if (r.fn) {
        lua_pushcfunction(L, r.fn);
    } else {
        testsupport::push_module_function(L, r.name);
    }
    lua_pushinteger(L, 1); // every one takes 1 as its first argument
}

void call_refused(lua_State *L) {
    push_refused(L, *g_refused);
    g_error = "<no error>";
    if (lua_pcall(L, 1, 0, 0) != 0) {
        g_error = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
}

TEST_F(Reentry, ExportedFunctionsRefuseUnderTheLockAndAskNothing) {
    for (const Refused &r : kRefused) {
        seed();
        g_refused = &r;
        query_with(call_refused);
        EXPECT_NE(g_error.find(std::string(r.name) + " refused: called from a hook or finalizer"),
                  std::string::npos)
            << r.name << ": " << g_error;
        EXPECT_EQ(g_asked_under_lock, 0) << r.name;
        EXPECT_EQ(sim_stats().opens, 0u) << r.name;

        lua_sethook(L, nullptr, 0, 0);
        lua_settop(L, 0);
        push_refused(L, r);
        g_asked = 0;
        EXPECT_EQ(lua_pcall(L, 1, 0, 0), 0) << r.name << " outside a query";
        EXPECT_GT(g_asked, 0) << r.name << " outside a query";
        lua_sethook(L, hook, LUA_MASKCALL, 0);
    }
}

} // namespace
