// Lua states opened one after another, each requiring the shipped module, as
// a host does that gives every request a state of its own: the module stays
// loaded, and the phonebook segment is attached once, and again only when it
// has been made anew.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "test_support.h"

// shmat as the module calls it, refused while g_refuse_shmat is set (as a
// system out of mappings, or one that forbids the segment, refuses it).
static bool g_refuse_shmat = false;

extern "C" void *shmat(int id, const void *addr, int flags) {
    using Shmat = void *(*)(int, const void *, int);
    static const auto real = reinterpret_cast<Shmat>(dlsym(RTLD_NEXT, "shmat"));
    if (g_refuse_shmat) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    return real(id, addr, flags);
}

namespace {

constexpr key_t kKey = testsupport::kSegmentKey;

// System V mappings of this process.
int sysv_mappings() {
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f)
        return -1;
    char line[512];
    int n = 0;
    while (fgets(line, sizeof line, f))
        n += strstr(line, "/SYSV") != nullptr;
    fclose(f);
    return n;
}

// A new state in which require has registered the module; nullptr otherwise.
lua_State *state_with_module() {
    lua_State *L = testsupport::new_state();
    const bool ok = strcmp(testsupport::run(L, "require 'libcallloglua'"), "") == 0 &&
                    strcmp(testsupport::run(L, "assert(callloglua.GetNumCalls(7) == 1)"), "") == 0;
    if (ok)
        return L;
    lua_close(L);
    return nullptr;
}

// The book word the plug-in gets for the one question of a new state; -1
// without that question.
long long book_asked() {
    lua_State *L = state_with_module();
    if (!L)
        return -1;
    testsupport::pb_reset_stats();
    testsupport::run(L, "callloglua.GetAll(7, 1)");
    lua_close(L);
    const PhonebookSimStats st = testsupport::pb_stats();
    return st.is_name_calls == 1 ? static_cast<uint32_t>(st.last_book) : -1;
}

void write_segment(int id, uint32_t magic, uint32_t book) {
    auto *words = static_cast<uint32_t *>(shmat(id, nullptr, 0));
    ASSERT_NE(words, reinterpret_cast<uint32_t *>(-1));
    words[0] = magic;
    words[1] = book;
    shmdt(words);
}

class States : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(calllog_sim_attach(nullptr), 0);
        calllog_sim_reset();
        const CallLogEntry e = testsupport::make_entry(1, 1, 1, "Anna", "0301");
        testsupport::fill_ring(0, &e, 1);
    }
};

TEST_F(States, OneAttachmentForAllStates) {
    for (bool held : {false, true}) {
        lua_State *holder = held ? state_with_module() : nullptr;
        ASSERT_EQ(holder != nullptr, held);
        for (int i = 0; i < 300; ++i) {
            lua_State *L = state_with_module();
            ASSERT_NE(L, nullptr) << "state " << i;
            lua_close(L);
            ASSERT_EQ(sysv_mappings(), 1)
                << "state " << i << (held ? ", another holding the module" : "");
        }
        if (holder)
            lua_close(holder);
    }
}

TEST_F(States, SegmentMadeAnewIsAttachedAndTheOldOneKept) {
    testsupport::write_phonebook("3\tx\tAnna\n5\tx\tAnna\n");
    lua_State *first = state_with_module();
    ASSERT_NE(first, nullptr);
    lua_close(first);
    const int old_id = shmget(kKey, 8, 0);
    ASSERT_NE(old_id, -1);
    write_segment(old_id, 0x70626420, 3);
    EXPECT_EQ(book_asked(), 3);

    ASSERT_EQ(shmctl(old_id, IPC_RMID, nullptr), 0);
    const int new_id = shmget(kKey, 8, IPC_CREAT | 0600);
    ASSERT_NE(new_id, -1);
    write_segment(new_id, 0x70626420, 5);
    EXPECT_EQ(book_asked(), 5) << "the book word of the new segment";
    EXPECT_EQ(sysv_mappings(), 2) << "the old attachment stays, the new one is added once";
    EXPECT_EQ(book_asked(), 5);
    EXPECT_EQ(sysv_mappings(), 2);

    // A kept attachment is still checked at each load: without the magic, the
    // segment is initialised again.
    write_segment(new_id, 0, 9);
    EXPECT_EQ(book_asked(), 0);
    auto *words = static_cast<uint32_t *>(shmat(new_id, nullptr, SHM_RDONLY));
    ASSERT_NE(words, reinterpret_cast<uint32_t *>(-1));
    EXPECT_EQ(words[0], 0x70626420u);
    shmdt(words);
    EXPECT_EQ(sysv_mappings(), 2);
}

// A segment made anew that cannot be attached: the load registers nothing,
// as without a segment, and the next load that can attach it works again.
TEST_F(States, SegmentMadeAnewThatCannotBeAttached) {
    lua_State *first = state_with_module();
    ASSERT_NE(first, nullptr);
    lua_close(first);
    const int old_id = shmget(kKey, 8, 0);
    ASSERT_NE(old_id, -1);
    ASSERT_EQ(shmctl(old_id, IPC_RMID, nullptr), 0);
    ASSERT_NE(shmget(kKey, 8, IPC_CREAT | 0600), -1);

    g_refuse_shmat = true;
    lua_State *L = testsupport::new_state();
    EXPECT_STREQ(testsupport::run(L, "assert(require 'libcallloglua' == true)\n"
                                     "assert(callloglua == nil)"),
                 "");
    lua_close(L);
    g_refuse_shmat = false;
    EXPECT_EQ(sysv_mappings(), 1) << "only the old attachment";
    EXPECT_EQ(book_asked(), 0) << "the new segment, attached at the next load";
    EXPECT_EQ(sysv_mappings(), 2);
}

} // namespace
