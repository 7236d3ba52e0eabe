// firstsave belongs to the entries it comes with: the service rebuilds its
// list right as a query releases the lock, and every query still returns
// the firstsave of the list it walked.
#include <dlfcn.h>

#include <vector>

#include "calllist_fixture.h"

namespace {

template <typename F> F next_symbol(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The list the service switches to at the next unlock.
struct Rebuild {
    bool armed = false;
    std::vector<CallLogEntry> entries;
    int firstsave = 0;
};
Rebuild g_rebuild;

void fill(const std::vector<CallLogEntry> &list, int firstsave) {
    calllog_sim_reset();
    testsupport::fill_ring(10, list.data(), static_cast<int>(list.size()));
    calllog_sim_set_firstsave(firstsave);
}

} // namespace

// The module binds to these before the stand-in's: the unlock hands the
// lock back, then the service rebuilds its list, before anything else can
// be asked of it.
extern "C" int call_log_lock(void) {
    static auto real = next_symbol<int (*)()>("call_log_lock");
    return real();
}

extern "C" int call_log_unlock(void) {
    static auto real = next_symbol<int (*)()>("call_log_unlock");
    const int r = real();
    if (g_rebuild.armed) {
        g_rebuild.armed = false;
        fill(g_rebuild.entries, g_rebuild.firstsave);
    }
    return r;
}

namespace {

std::vector<CallLogEntry> list(uint32_t newest_id, int n) {
    std::vector<CallLogEntry> v;
    for (int i = 0; i < n; ++i)
        v.push_back(calllisttest::entry(newest_id - static_cast<uint32_t>(i), 1));
    return v;
}

class Firstsave : public calllisttest::CallList {
  protected:
    void SetUp() override {
        CallList::SetUp();
        fill(list(108, 8), 4711); // ids 108..101
    }
    // Arms a rebuild to ids 3..1 under firstsave 4712, at the next unlock.
    void rebuild_at_unlock() {
        g_rebuild.armed = true;
        g_rebuild.entries = list(3, 3);
        g_rebuild.firstsave = 4712;
    }
    void TearDown() override {
        g_rebuild.armed = false;
        CallList::TearDown();
    }
};

} // namespace

namespace {

TEST_F(Firstsave, EachQueryReturnsTheFirstsaveOfTheListItWalked) {
    const struct {
        const char *fn;
        std::initializer_list<double> args;
        std::vector<long long> ids;
        const char *kind; // GetAllSince's third result
    } cases[] = {
        {"GetAll", {7}, {108, 107, 106, 105, 104, 103, 102, 101}, nullptr},
        {"GetAllSince", {7, 105, 4711}, {108, 107, 106}, "delta"},
        {"GetAllSince", {7, 105, 9}, {108, 107, 106, 105, 104, 103, 102, 101}, "all"},
        {"GetFirstN", {2, 7}, {108, 107}, nullptr},
        {"GetRange", {1, 2, 7}, {107, 106}, nullptr},
    };
    for (const auto &c : cases) {
        fill(list(108, 8), 4711);
        rebuild_at_unlock();
        lua_settop(L, 0);
        EXPECT_EQ(ids(c.fn, c.args), c.ids) << c.fn;
        EXPECT_EQ(lua_tointeger(L, 2), 4711) << c.fn;
        if (c.kind) {
            EXPECT_STREQ(lua_tostring(L, 3), c.kind) << c.fn;
        }
        EXPECT_FALSE(g_rebuild.armed) << c.fn << ": the list was not rebuilt at the unlock";
    }
}

// A poller hands back what GetAll gave; the list was rebuilt with new ids
// that start again below the old ones. It gets "all" and the new list.
TEST_F(Firstsave, APollerPassingBackWhatGetAllGaveGetsTheRebuiltList) {
    rebuild_at_unlock();
    call("GetAll", {7});
    const long long held = static_cast<long long>(number(1, "id"));
    const double firstsave = static_cast<double>(lua_tointeger(L, 2));
    EXPECT_EQ(held, 108);
    EXPECT_EQ(firstsave, 4711);
    lua_settop(L, 0);
    EXPECT_EQ(ids("GetAllSince", {7, static_cast<double>(held), firstsave}),
              (std::vector<long long>{3, 2, 1}));
    EXPECT_EQ(lua_tointeger(L, 2), 4712);
    EXPECT_STREQ(lua_tostring(L, 3), "all");
}

} // namespace
