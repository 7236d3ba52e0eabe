// Module start-up: plug-in binding and the phonebook segment. Each segment
// case runs in a child with an IPC namespace of its own.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

// Loads the module and checks what its entry function returns, which functions it registers, and
// what it leaves in the shared memory segment. The segment cases go through in_fresh_namespace():
// a forked child enters a new IPC namespace, lets prepare() plant a segment or none, and
// start_up() fills a Seen, whose raw bytes travel through a pipe to the parent for the assertions.
// The last two tests need no such isolation and load the module in the test process itself.
constexpr key_t kKey = testsupport::kSegmentKey;
constexpr int kRegistered = 18;

// Holds plain integers and no pointers, because the child writes its bytes to a pipe and the
// parent reads them back into a struct of the same layout.
struct Seen {
    int is_table;     // the entry's result
    int global_table; // a global callloglua exists
    int functions;    // functions in it
    uint32_t magic, book;
    int size, mode; // of the segment after start-up; -1 when none
};

// Counts the functions in the global table callloglua.
int registered(lua_State *L) {
    lua_getglobal(L, "callloglua");
    int n = 0;
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        // lua_next replaces the key with the next key and its value, so only the value is popped
        // and the key stays for the next step. Without a table the loop is skipped and the count
        // is 0.
        while (lua_next(L, -2)) {
            n += lua_iscfunction(L, -1);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return n;
}

Seen start_up(lua_State *L) {
    Seen s = {};
    lua_pushcfunction(L, luaopen_libcallloglua);
    lua_call(L, 0, 1);
    s.is_table = lua_istable(L, -1);
    lua_pop(L, 1);
    lua_getglobal(L, "callloglua");
    s.global_table = lua_istable(L, -1);
    lua_pop(L, 1);
    s.functions = registered(L);
    s.size = s.mode = -1;
    const int id = shmget(kKey, 0, 0);
    struct shmid_ds ds;
    if (id != -1 && shmctl(id, IPC_STAT, &ds) == 0) {
        s.size = static_cast<int>(ds.shm_segsz);
        s.mode = static_cast<int>(ds.shm_perm.mode & 0777);
        if (s.size >= 8) {
            auto *words = static_cast<uint32_t *>(shmat(id, nullptr, SHM_RDONLY));
            s.magic = words[0];
            s.book = words[1];
            shmdt(words);
        }
    }
    return s;
}

// Runs prepare() and the start-up in a child with a fresh IPC namespace.
Seen in_fresh_namespace(void (*prepare)()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The child leaves through _exit on every path, so it never returns into the test runner.
    // Status 3 means no new namespace, 4 a short write, 5 a failure in make_segment().
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWIPC) != 0)
            _exit(3);
        prepare();
        lua_State *L = testsupport::new_state();
        Seen s = start_up(L);
        const ssize_t w = write(fds[1], &s, sizeof s);
        _exit(w == static_cast<ssize_t>(sizeof s) ? 0 : 4);
    }
    // With the parent's write end closed, a child that dies early makes read() return 0 instead of
    // blocking for ever.
    close(fds[1]);
    Seen s = {};
    EXPECT_EQ(read(fds[0], &s, sizeof s), static_cast<ssize_t>(sizeof s));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return s;
}

void make_segment(size_t size, uint32_t magic, uint32_t book) {
    const int id = shmget(kKey, size, IPC_CREAT | 0600);
    if (id == -1)
        _exit(5);
    auto *words = static_cast<uint32_t *>(shmat(id, nullptr, 0));
    words[0] = magic;
    // A 4-byte segment has room for the first word only.
    if (size >= 8)
        words[1] = book;
    shmdt(words);
}

TEST(StartUp, FirstLoadCreatesTheSegmentWithModeZeroAndInitialisesIt) {
    const Seen s = in_fresh_namespace([] {});
    EXPECT_TRUE(s.is_table);
    EXPECT_EQ(s.functions, kRegistered);
    EXPECT_EQ(s.size, 8);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.magic, 0x70626420u);
    EXPECT_EQ(s.book, 0u);
}

TEST(StartUp, SegmentWithTheMagicKeepsItsBookWord) {
    const Seen s = in_fresh_namespace([] { make_segment(8, 0x70626420, 3); });
    EXPECT_EQ(s.functions, kRegistered);
    EXPECT_EQ(s.magic, 0x70626420u);
    EXPECT_EQ(s.book, 3u);
}

TEST(StartUp, SegmentWithAnotherMagicIsInitialised) {
    // This is the expected magic with its bytes in reverse order. The book word 7 must become 0,
    // while the 3 of the previous test survives.
    const Seen s = in_fresh_namespace([] { make_segment(8, 0x20646270, 7); });
    EXPECT_EQ(s.functions, kRegistered);
    EXPECT_EQ(s.magic, 0x70626420u);
    EXPECT_EQ(s.book, 0u);
}

TEST(StartUp, SegmentSmallerThanEightBytesRegistersNothing) {
    // The magic is right here, so the size alone makes the start-up refuse.
    const Seen s = in_fresh_namespace([] { make_segment(4, 0x70626420, 0); });
    EXPECT_FALSE(s.is_table);
    EXPECT_FALSE(s.global_table);
    EXPECT_EQ(s.functions, 0);
    EXPECT_EQ(s.size, 4) << "no other segment may be created";
}

TEST(StartUp, FunctionsAreRegisteredUnderTheirNames) {
    lua_State *L = testsupport::new_state();
    ASSERT_TRUE(testsupport::open_module(L));
    static const char *const names[] = {"GetOldestIndex",   "GetNewestIndex", "GetNumCalls",
                                        "GetNumCallsToday", "GetAll",         "GetAllSince",
                                        "GetFirstN",        "ClearList",      "ClearListByType",
                                        "GetActive",        "SetActive",      "GetTamCalls",
                                        "GetTamCallsRange", "DeleteTamCall",  "SetFlagOnTamCall",
                                        "Port2IntNumber",   "ClearTam",       "GetRange"};
    for (const char *name : names) {
        lua_getglobal(L, "callloglua");
        lua_getfield(L, -1, name);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
        lua_pop(L, 2);
    }
    // The list above holds 18 different names, so an equal count shows that nothing else was
    // registered.
    EXPECT_EQ(registered(L), kRegistered);
    lua_close(L);
}

// Which plug-in this run has is set by the test registration.
TEST(StartUp, PluginPointersFollowWhatThePluginHas) {
    lua_State *L = testsupport::new_state();
    ASSERT_TRUE(testsupport::open_module(L));
    const std::string mode = testsupport::phonebook_mode();
    const bool present = mode != "none";
    EXPECT_EQ(pbl_is_name_in_book != nullptr, present);
    EXPECT_EQ(pbl_search_number != nullptr, present);
    EXPECT_EQ(pbl_free_buffer != nullptr, mode == "normal");
    lua_close(L);
}

} // namespace
