// The simulated call-log service and phonebook plug-in: the behaviour the
// module's tests take for granted.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "calllog.h"
#include "sim_state.h"
#include "test_support.h"

using testsupport::make_entry;
using testsupport::make_message;

namespace {

// Exercises the simulated call-log service and phonebook plug-in directly, so that the module's
// tests can rely on their answers. Ring tests push or place entries and read them back through
// walk_ids, exchange tests drive open, send and receive through run_exchange, and the lock,
// state-file, phonebook and Lua tests call their interfaces themselves. The simulated device is
// state shared by the whole process, so the fixtures here reset it before each test, and a test
// that attaches a state file ends by attaching none. Counters, the operation log and the last
// request show what a call did beyond its return value.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { calllog_sim_reset(); }
};

// The ids of the walk from newest to oldest, as the module's walks go.
int walk_ids(uint32_t *ids, int max) {
    // Positions fall from the newest entry to the oldest and wrap from 0 to the ring's last slot.
    // The walk ends at an empty slot, after the oldest entry, or at max. The oldest position is
    // compared only after its id is stored, so a ring with one entry, where both indices are
    // equal, still yields that entry.
    int p = call_log_get_newest_index();
    const int o = call_log_get_oldest_index();
    int n = 0;
    while (n < max) {
        const CallLogEntry *e = call_log_get_entry_by_pos_fast(p);
        if (e == nullptr)
            break;
        ids[n++] = e->id;
        if (p == o)
            break;
        p = p == 0 ? CALL_LOG_RING_SIZE - 1 : p - 1;
    }
    return n;
}

// Pushes 1 to 400 fill positions 0 to 399, and 401 to 403 then overwrite positions 0 to 2. The
// newest is therefore at 2 and the oldest, id 4, at 3.
TEST_F(SimTest, PushCallFillsFromZeroAndWrapsOnceFull) {
    CallLogEntry e = make_entry(1, 1, 0, "", "1");
    calllog_sim_push_call(&e);
    EXPECT_EQ(call_log_get_newest_index(), 0);
    EXPECT_EQ(call_log_get_oldest_index(), 0);

    for (uint32_t id = 2; id <= CALL_LOG_RING_SIZE; ++id) {
        e.id = id;
        calllog_sim_push_call(&e);
    }
    EXPECT_EQ(call_log_get_newest_index(), 399);
    EXPECT_EQ(call_log_get_oldest_index(), 0);

    for (uint32_t id = 401; id <= 403; ++id) {
        e.id = id;
        calllog_sim_push_call(&e);
    }
    EXPECT_EQ(call_log_get_newest_index(), 2);
    EXPECT_EQ(call_log_get_oldest_index(), 3);
    // One element more than the ring holds, so a walk that ran past the oldest entry would return
    // 401 and fail the count instead of being cut off at the right number.
    uint32_t ids[CALL_LOG_RING_SIZE + 1];
    ASSERT_EQ(walk_ids(ids, CALL_LOG_RING_SIZE + 1), CALL_LOG_RING_SIZE);
    for (int i = 0; i < CALL_LOG_RING_SIZE; ++i)
        ASSERT_EQ(ids[i], 403u - static_cast<uint32_t>(i)) << "walk step " << i;
}

// Position 11 is inside the ring but empty, while -1 and 400 lie just outside it. The simulation
// hands back out-of-range indices exactly as they were set, which lets a test feed the module such
// values.
TEST_F(SimTest, EntryFetchOutsideTheRingOrOfAnEmptySlotIsNull) {
    CallLogEntry e = make_entry(7, 1, 0, "", "7");
    calllog_sim_put_entry(10, &e);
    EXPECT_NE(call_log_get_entry_by_pos_fast(10), nullptr);
    EXPECT_EQ(call_log_get_entry_by_pos_fast(11), nullptr);
    EXPECT_EQ(call_log_get_entry_by_pos_fast(-1), nullptr);
    EXPECT_EQ(call_log_get_entry_by_pos_fast(400), nullptr);
    calllog_sim_set_indices(-5, 1000);
    EXPECT_EQ(call_log_get_newest_index(), -5);
    EXPECT_EQ(call_log_get_oldest_index(), 1000);
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    // The three fetches that returned null are counted along with the one that found an entry.
    EXPECT_EQ(st.entry_fetches, 4u);
}

// A wrapped ring (newest 2, oldest 395) of types cycling 1..4.
struct ClearCase {
    int call_type;
    // How many of the eight entries are left once those of call_type are gone.
    int remaining;
};

class ClearByTypeTest : public SimTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearByTypeTest, RemainingEntriesStayWalkableInOrder) {
    // Newest first, with ids 100 down to 93. Filled from position 2 downwards they occupy 2, 1, 0
    // and then 399 to 395, so clearing has to work across the wrap.
    CallLogEntry entries[8];
    for (int i = 0; i < 8; ++i)
        entries[i] = make_entry(100 - static_cast<uint32_t>(i), 1 + i % 4, 0, "", "x");
    entries[3].call_type = 1; // types 1,2,3,1,1,2,3,4: three of type 1
    testsupport::fill_ring(2, entries, 8);
    const int call_type = GetParam().call_type;

    ASSERT_EQ(call_log_clear_by_type(call_type), 0);

    uint32_t ids[CALL_LOG_RING_SIZE];
    const int n = walk_ids(ids, CALL_LOG_RING_SIZE);
    ASSERT_EQ(n, GetParam().remaining);
    // Advances only for entries that should survive, so the walk is compared with the original
    // order with the cleared ones left out.
    int k = 0;
    for (int i = 0; i < 8; ++i) {
        if (static_cast<int>(entries[i].call_type) != call_type) {
            EXPECT_EQ(ids[k++], entries[i].id);
        }
    }
    // The newest index stays put even when the entry there is cleared. For type 1, id 100 at
    // position 2 goes and id 99 has to move up from position 1 to take its place.
    EXPECT_EQ(call_log_get_newest_index(), 2);
    if (n == 0) {
        EXPECT_EQ(call_log_get_entry_by_pos_fast(2), nullptr);
    }
    // Nothing is left outside the walk.
    int present = 0;
    // Looks at each slot, not just those between the indices, because a stale copy left behind by
    // the move would not show up in the walk.
    for (int p = 0; p < CALL_LOG_RING_SIZE; ++p)
        present += call_log_get_entry_by_pos_fast(p) != nullptr;
    EXPECT_EQ(present, n);

    // One record is expected although the indices and entries were read many times since the
    // clear: such reads are not logged.
    CallLogSimCall c;
    ASSERT_EQ(calllog_sim_log_count(), 1);
    ASSERT_EQ(calllog_sim_log_get(0, &c), 0);
    EXPECT_EQ(c.op, SIM_OP_CLEAR_BY_TYPE);
    EXPECT_EQ(c.a[0], call_type);
}

// The ring holds three entries of type 1, two of type 2 and one of type 4, which leaves 5, 6 and 7
// of eight. Type 6 does not occur, so that clear must change nothing.
INSTANTIATE_TEST_SUITE_P(Types, ClearByTypeTest,
                         ::testing::Values(ClearCase{1, 5}, ClearCase{2, 6}, ClearCase{4, 7},
                                           ClearCase{6, 8}));

// After the last entry is removed, the indices must still be usable: a later push has to give a
// walk of exactly that one entry, with nothing of the old two.
TEST_F(SimTest, ClearByTypeOfEveryEntryLeavesAnEmptyRingThatPushRefills) {
    CallLogEntry e = make_entry(1, 2, 0, "", "x");
    calllog_sim_push_call(&e);
    calllog_sim_push_call(&e);
    call_log_clear_by_type(2);
    uint32_t ids[4];
    EXPECT_EQ(walk_ids(ids, 4), 0);
    e.id = 9;
    calllog_sim_push_call(&e);
    ASSERT_EQ(walk_ids(ids, 4), 1);
    EXPECT_EQ(ids[0], 9u);
}

// --- answering-machine exchange ---------------------------------------------

// Runs one exchange as the module does; returns the number of replies
// received before the end or a failure, types in types[].
struct Exchange {
    // Keeps the number after run_exchange has closed the descriptor, so it serves for comparison
    // only. A negative value means the open failed.
    int open_fd = -1;
    int send_rc = 0;
    // Counts every reply, the final one included, and goes on past eight, whereas types and
    // indices keep only the first eight.
    int replies = 0;
    int32_t types[8] = {};
    // Meaningful only where the type at the same place is TAM_MSG_CALL, since it is read from the
    // body of whatever reply arrived.
    uint8_t indices[8] = {};
    // Stays 0 unless a reply of the final type was received.
    int32_t final_result = 0;
    bool failed = false;
};

// Opens, sends one request and receives until final_type arrives or a step fails. The caller names
// the final type because it depends on the request, or on the script when one is set.
Exchange run_exchange(int32_t type, int32_t tam, int32_t final_type) {
    Exchange x;
    x.open_fd = call_log_open_tam();
    if (x.open_fd < 0) {
        x.failed = true;
        return x;
    }
    TamMessage m;
    // The fill marks bytes that the request does not set, which lets a test check that the whole
    // buffer reached the service.
    memset(&m, 0xAB, sizeof m);
    m.type = type;
    m.body.tam = tam;
    x.send_rc = call_log_send_tam_msg(x.open_fd, &m);
    // A failed send skips the loop, since no reply can be expected; the line after the loop turns
    // it into a failure.
    while (x.send_rc >= 0) {
        // The reply overwrites the request in the same buffer.
        if (call_log_recv_msg_from_tam(x.open_fd, &m) < 0) {
            x.failed = true;
            break;
        }
        if (x.replies < 8) {
            x.types[x.replies] = m.type;
            x.indices[x.replies] = m.body.call.index;
        }
        ++x.replies;
        if (m.type == final_type) {
            x.final_result = m.body.result;
            break;
        }
    }
    x.failed = x.failed || x.send_rc < 0;
    // Both a finished exchange and one that broke off after the open pass here, so neither leaves
    // a descriptor behind.
    close(x.open_fd);
    return x;
}

class ExchangeTest : public SimTest {
  protected:
    void SetUp() override {
        // The reset has to come first, as it would discard the messages added below.
        SimTest::SetUp();
        // Messages 10 and 12 belong to machine 1 and message 11 to machine 2, so a filter by
        // machine gives a result with a gap that differs from the full list.
        const uint32_t tams[] = {1, 2, 1};
        for (uint8_t i = 0; i < 3; ++i) {
            TamCall c = make_message(static_cast<uint8_t>(10 + i), tams[i], "0301234", "/rec/a");
            c.duration = 300;
            calllog_sim_add_message(&c);
        }
        // The first value ends a list and the second ends a clear. They differ so that mixing them
        // up is noticed.
        calllog_sim_set_exchange_results(7, 5);
    }
};

// A machine number of -1 selects all: three messages and the end make four replies. Machine 1
// gives messages 10 and 12 and the end, which makes three.
TEST_F(ExchangeTest, ListAnswersTheMatchingMessagesInOrderThenTheEnd) {
    Exchange all = run_exchange(TAM_MSG_GET_CALLS, -1, TAM_MSG_CALLS_END);
    ASSERT_FALSE(all.failed);
    ASSERT_EQ(all.replies, 4);
    EXPECT_EQ(all.types[0], TAM_MSG_CALL);
    EXPECT_EQ(all.indices[0], 10);
    EXPECT_EQ(all.indices[2], 12);
    EXPECT_EQ(all.types[3], TAM_MSG_CALLS_END);
    EXPECT_EQ(all.final_result, 7);

    Exchange one = run_exchange(TAM_MSG_GET_CALLS, 1, TAM_MSG_CALLS_END);
    ASSERT_EQ(one.replies, 3);
    EXPECT_EQ(one.indices[0], 10);
    EXPECT_EQ(one.indices[1], 12);

    // Describes the second exchange, the latest one sent, hence machine 1 and not -1.
    TamMessage req;
    ASSERT_EQ(calllog_sim_last_request(&req), 0);
    EXPECT_EQ(req.type, TAM_MSG_GET_CALLS);
    EXPECT_EQ(req.body.tam, 1);
    EXPECT_EQ(req.body.raw[4], 0xAB); // the whole buffer, as sent
    EXPECT_EQ(calllog_sim_open_descriptors(), 0);
}

// Reads the reply by byte offset, so a change in the packing shows even if the struct declaration
// changed with it. The type takes bytes 0 to 3 and the index byte 4, which puts the duration at
// the unaligned offset 5; hence memcpy.
TEST_F(ExchangeTest, ReplyCarriesThePackedMessageInNativeOrder) {
    const int fd = call_log_open_tam();
    ASSERT_GE(fd, 0);
    TamMessage m;
    memset(&m, 0, sizeof m);
    m.type = TAM_MSG_GET_CALLS;
    m.body.tam = 2;
    ASSERT_EQ(call_log_send_tam_msg(fd, &m), 0);
    ASSERT_EQ(call_log_recv_msg_from_tam(fd, &m), 0);
    close(fd);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&m);
    uint32_t duration, tam;
    memcpy(&duration, b + 5, 4);
    memcpy(&tam, b + 187, 4);
    // 300 needs two bytes, so a wrong byte order or a value cut to one byte would not pass.
    EXPECT_EQ(duration, 300u);
    EXPECT_EQ(tam, 2u);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 13), "0301234");
}

// Clearing machine 1 removes two of the three messages, and -1 removes the one left. A clear sends
// no list, just its closing reply.
TEST_F(ExchangeTest, ClearRemovesTheMatchingMessages) {
    Exchange x = run_exchange(TAM_MSG_CLEAR, 1, TAM_MSG_CLEAR_DONE);
    ASSERT_FALSE(x.failed);
    ASSERT_EQ(x.replies, 1);
    EXPECT_EQ(x.final_result, 5);
    EXPECT_EQ(calllog_sim_message_count(), 1);
    run_exchange(TAM_MSG_CLEAR, -1, TAM_MSG_CLEAR_DONE);
    EXPECT_EQ(calllog_sim_message_count(), 0);
}

// The send itself succeeds. The receive then fails instead of blocking, so a caller waiting for an
// end that never comes gets out of its loop.
TEST_F(ExchangeTest, UnknownRequestGetsNoReplySoReceiveFails) {
    Exchange x = run_exchange(3, -1, TAM_MSG_CALLS_END);
    EXPECT_TRUE(x.failed);
    EXPECT_EQ(x.replies, 0);
}

// The scripted replies start from the beginning in each exchange, which is why both rounds see the
// same two. They are sent whatever was asked, so here a clear request is ended by
// TAM_MSG_CALLS_END.
TEST_F(ExchangeTest, ScriptOverridesTheStoreForEveryExchange) {
    TamMessage r;
    memset(&r, 0, sizeof r);
    r.type = 3;
    calllog_sim_script_reply(&r);
    r.type = TAM_MSG_CALLS_END;
    r.body.result = -4;
    calllog_sim_script_reply(&r);
    for (int round = 0; round < 2; ++round) {
        Exchange x = run_exchange(TAM_MSG_CLEAR, 1, TAM_MSG_CALLS_END);
        ASSERT_EQ(x.replies, 2);
        EXPECT_EQ(x.types[0], 3);
        EXPECT_EQ(x.final_result, -4);
    }
    EXPECT_EQ(calllog_sim_message_count(), 3); // the clear request did not clear
}

struct FaultCase {
    // Becomes part of the generated test name, so it must be unique and made of letters, digits
    // and underscores.
    const char *what;
    // The first two are flags. The third is the number of replies delivered before receiving
    // fails, with 0 failing the first receive and -1 meaning no fault.
    int fail_open, fail_send, fail_recv_after;
    int replies; // received before the failure
    // Whether the service recorded the request. It is true for the failing send as well, because
    // the request is noted even though the call reports an error.
    bool sent;
};

class FaultTest : public ExchangeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ExchangeFailsAtTheInjectedStep) {
    const FaultCase &f = GetParam();
    calllog_sim_set_faults(f.fail_open, f.fail_send, f.fail_recv_after);
    Exchange x = run_exchange(TAM_MSG_GET_CALLS, -1, TAM_MSG_CALLS_END);
    EXPECT_TRUE(x.failed);
    EXPECT_EQ(x.replies, f.replies);
    EXPECT_EQ(x.open_fd < 0, f.fail_open != 0);
    EXPECT_EQ(calllog_sim_last_request(nullptr) == 0, f.sent);
    EXPECT_EQ(calllog_sim_open_descriptors(), 0);
    CallLogSimCall c;
    // The open is the first record even when it fails, and the record carries the value the caller
    // got.
    ASSERT_EQ(calllog_sim_log_get(0, &c), 0);
    EXPECT_EQ(c.op, SIM_OP_OPEN);
    EXPECT_EQ(c.a[0], x.open_fd);
}

// In the last case two of the three messages arrive and the third receive fails, so the exchange
// breaks off in mid-list.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Values(FaultCase{"open", 1, 0, -1, 0, false},
                                           FaultCase{"send", 0, 1, -1, 0, true},
                                           FaultCase{"first_recv", 0, 0, 0, 0, true},
                                           FaultCase{"after_two", 0, 0, 2, 2, true}),
                         [](const auto &tp) { return std::string(tp.param.what); });

// A clear has a single reply. The next receive must report -1 and not wait for more.
TEST_F(ExchangeTest, ReceiveAfterTheLastReplyFails) {
    const int fd = call_log_open_tam();
    TamMessage m;
    memset(&m, 0, sizeof m);
    m.type = TAM_MSG_CLEAR;
    m.body.tam = 2;
    ASSERT_EQ(call_log_send_tam_msg(fd, &m), 0);
    EXPECT_EQ(call_log_recv_msg_from_tam(fd, &m), 0);
    EXPECT_EQ(call_log_recv_msg_from_tam(fd, &m), -1);
    close(fd);
}

// Descriptors are closed with plain close, so the simulation has to notice by itself that one is
// gone or that its number now belongs to another file.
TEST_F(ExchangeTest, DescriptorsAreRealAndCountedUntilClosed) {
    const int a = call_log_open_tam();
    const int b = call_log_open_tam();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(fcntl(a, F_GETFD), -1);
    EXPECT_EQ(calllog_sim_open_descriptors(), 2);
    close(a);
    EXPECT_EQ(calllog_sim_open_descriptors(), 1);
    // Someone else gets a's number: not ours.
    const int other = open("/dev/null", O_RDONLY);
    EXPECT_EQ(calllog_sim_open_descriptors(), 1);
    close(other);
    close(b);
    EXPECT_EQ(calllog_sim_open_descriptors(), 0);
    // Many exchanges in a row never run out of slots.
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(run_exchange(TAM_MSG_GET_CALLS, -1, TAM_MSG_CALLS_END).failed) << i;
    // The two opens above and 100 exchanges give 102 opens. Each exchange receives three messages
    // and the end, which gives 400 receives.
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.opens, 102u);
    EXPECT_EQ(st.recvs, 400u);
}

// --- the call-log lock ------------------------------------------------------

TEST_F(SimTest, HolderLockingAgainIsRefusedAndCounted) {
    // A second lock by the holder returns -1 instead of hanging the test, and leaves the depth at
    // 1. The surplus unlock is likewise refused and counted as stray, not among the unlocks.
    ASSERT_EQ(call_log_lock(), 0);
    EXPECT_EQ(call_log_lock(), -1);
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.double_locks, 1u);
    EXPECT_EQ(st.lock_depth, 1);
    EXPECT_EQ(call_log_unlock(), 0);
    EXPECT_EQ(call_log_unlock(), -1);
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.lock_count, 1u);
    EXPECT_EQ(st.unlock_count, 1u);
    EXPECT_EQ(st.lock_depth, 0);
    EXPECT_EQ(st.max_lock_depth, 1);
    EXPECT_EQ(st.stray_unlocks, 1u);
}

// A test's writer may hold the lock: a reset under it is whole and keeps the
// holder's depth, and the next unlock balances the lock.
TEST_F(SimTest, ResetUnderTheLockSwitchesTheDeviceAndKeepsTheDepth) {
    CallLogEntry e = make_entry(7, 1, 1, "Anna", "0301");
    calllog_sim_push_call(&e);
    ASSERT_EQ(call_log_lock(), 0);
    calllog_sim_reset();
    EXPECT_EQ(call_log_get_entry_by_pos_fast(0), nullptr);
    // Changes between begin and commit are staged: readers go on seeing the empty device until the
    // commit puts the new one in place.
    calllog_sim_begin();
    calllog_sim_push_call(&e);
    EXPECT_EQ(call_log_get_entry_by_pos_fast(0), nullptr) << "not seen before the commit";
    char err[256] = "";
    EXPECT_EQ(calllog_sim_commit(nullptr, nullptr, err, sizeof err), 0) << err;
    ASSERT_NE(call_log_get_entry_by_pos_fast(0), nullptr);
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.lock_depth, 1);
    EXPECT_EQ(call_log_unlock(), 0);
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.lock_depth, 0);
    // Had the reset forgotten the holder, the unlock above would have been counted here.
    EXPECT_EQ(st.stray_unlocks, 0u);
}

// Hands the lock's result back through the thread's return pointer. It unlocks only after a
// successful lock, since otherwise it would add a stray unlock to the counters under test.
void *lock_in_thread(void *) {
    const int r = call_log_lock();
    if (r == 0)
        call_log_unlock();
    return reinterpret_cast<void *>(static_cast<intptr_t>(r));
}

TEST_F(SimTest, AnotherThreadWaitsForTheLockInsteadOfBeingRefused) {
    ASSERT_EQ(call_log_lock(), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, lock_in_thread, nullptr), 0);
    // Gives the thread time to reach the lock. If it starts later, the count is still 1, so a slow
    // machine cannot make the check fail.
    usleep(20000);
    CallLogSimStats st;
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.lock_count, 1u); // still waiting
    EXPECT_EQ(call_log_unlock(), 0);
    void *r = nullptr;
    // The join comes before the counters are read, so the thread's lock and unlock are both done
    // by then.
    pthread_join(t, &r);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r), 0);
    calllog_sim_get_stats(&st);
    EXPECT_EQ(st.lock_count, 2u);
    EXPECT_EQ(st.double_locks, 0u);
    EXPECT_EQ(st.stray_unlocks, 0u);
}

// --- the state file -----------------------------------------------------------

// Attaches this process to a new state file at path (a mkstemp template)
// holding an empty device.
static void attach_new_state(char *path) {
    // Replaces the X's in the caller's array, which must therefore be writable and holds the real
    // file name afterwards.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(calllog_sim_attach(path), 0);
    calllog_sim_reset();
}

TEST(SimStateFile, AnotherProcessSeesTheSameDevice) {
    char path[] = "/tmp/calllog-sim-XXXXXX";
    // A fatal assertion in the helper returns only from the helper, so the caller has to check for
    // it to stop as well.
    ASSERT_NO_FATAL_FAILURE(attach_new_state(path));

    // The child leaves through _exit, which keeps it from running the exit handlers inherited from
    // the test program. Its status tells the step that failed: 2 for the attach, 3 for the value
    // read back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mapping of its own, made from the file.
        if (calllog_sim_attach(path) != 0)
            _exit(2);
        // The id has its top bit set, so it also shows that ids pass through the file unsigned.
        CallLogEntry e = make_entry(0x80000001u, 4, 41, "Name", "0301");
        calllog_sim_push_call(&e);
        calllog_sim_set_firstsave(77);
        TamCall c = make_message(3, 1, "0301", "/rec/x");
        calllog_sim_add_message(&c);
        _exit(call_log_get_firstsave() == 77 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // A fresh mapping in this process too.
    ASSERT_EQ(calllog_sim_attach(path), 0);
    EXPECT_EQ(call_log_get_firstsave(), 77);
    EXPECT_EQ(calllog_sim_message_count(), 1);
    const CallLogEntry *e = call_log_get_entry_by_pos_fast(call_log_get_newest_index());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->id, 0x80000001u);
    EXPECT_STREQ(e->name, "Name");
    EXPECT_EQ(call_log_lock(), 0); // the lock survived the other process
    EXPECT_EQ(call_log_unlock(), 0);

    unlink(path);
    ASSERT_EQ(calllog_sim_attach(nullptr), 0);
}

// A state file someone hands over is checked before it is used: every count
// and offset a reader goes by. Refused with the file's name and what is
// wrong, and the file left byte for byte.
TEST(SimStateFile, DoctoredCountsAndOffsetsAreRefused) {
    char path[] = "/tmp/calllog-sim-XXXXXX";
    ASSERT_NO_FATAL_FAILURE(attach_new_state(path));
    testsupport::write_phonebook("0\t0301\tAnna\n");
    FILE *f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    std::string good;
    // An int and not a char, so that a byte 0xFF in the file is not taken for the end.
    for (int c; (c = fgetc(f)) != EOF;)
        good += static_cast<char>(c);
    fclose(f);
    // Lets go of the file before the test starts rewriting it.
    ASSERT_EQ(calllog_sim_attach(nullptr), 0);
    uint32_t current = 0;
    memcpy(&current, &good[offsetof(SimFile, current)], sizeof current);
    // The file holds two devices and current names the one in use. The damage has to go into that
    // one, and the mask keeps the index to 0 or 1.
    const size_t dev = offsetof(SimFile, devices) + (current & 1u) * sizeof(SimState);
    // The book lies after the record: its place's range starts there.
    char place[64];
    snprintf(place, sizeof place, "its phonebook's place is 16, out of range (%zu to",
             sizeof(SimFile));
    // Each case overwrites four bytes at an offset into the file and names a part of the message
    // expected for it.
    const struct {
        size_t at;
        int32_t value;
        const char *says;
    } cases[] = {
        {offsetof(SimFile, current), 2, "its device number is 2"},
        {dev + offsetof(SimState, message_count), 200000, "its message count is 200000"},
        {dev + offsetof(SimState, message_count), -1, "its message count is -1"},
        {dev + offsetof(SimState, script_count), 1 << 30, "count of scripted replies"},
        {dev + offsetof(SimState, book_length), 1 << 20, "its phonebook's place"},
        {dev + offsetof(SimState, book_offset), 16, place},
    };
    for (const auto &c : cases) {
        // Starts from the intact bytes each time, so just one field is wrong and the message can
        // be tied to it.
        std::string bad = good;
        memcpy(&bad[c.at], &c.value, sizeof c.value);
        FILE *out = fopen(path, "wb");
        ASSERT_NE(out, nullptr);
        fwrite(bad.data(), 1, bad.size(), out);
        fclose(out);
        char err[512] = "";
        EXPECT_NE(calllog_sim_open(path, CALLLOG_SIM_WRITE, err, sizeof err), 0) << c.says;
        EXPECT_NE(strstr(err, "is a damaged state file"), nullptr) << err;
        EXPECT_NE(strstr(err, c.says), nullptr) << err;
        EXPECT_NE(strstr(err, path), nullptr) << err;
        // Reading and checking must refuse the file as writing does, not only the mode that would
        // change it.
        EXPECT_NE(calllog_sim_open(path, CALLLOG_SIM_READ, err, sizeof err), 0) << c.says;
        EXPECT_NE(calllog_sim_open(path, CALLLOG_SIM_CHECK, err, sizeof err), 0) << c.says;
        f = fopen(path, "rb");
        ASSERT_NE(f, nullptr);
        std::string now;
        for (int ch; (ch = fgetc(f)) != EOF;)
            now += static_cast<char>(ch);
        fclose(f);
        // Compared as a bool, so a failure does not print the whole binary file.
        EXPECT_TRUE(now == bad) << c.says << ": the file was changed";
    }
    unlink(path);
    ASSERT_EQ(calllog_sim_attach(nullptr), 0);
}

// --- the phonebook plug-in ----------------------------------------------------

class PhonebookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen(PHONEBOOK_PLUGIN_FILE, RTLD_NOW | RTLD_GLOBAL);
        // Skipping in SetUp also skips the test body, so the function pointers below are not used
        // while unset.
        if (handle_ == nullptr || dlsym(handle_, "pb_free_buffer") == nullptr)
            GTEST_SKIP() << "needs the phonebook plug-in with pb_free_buffer";
        search_ = reinterpret_cast<pb_search_number_fn>(dlsym(handle_, "pb_search_number"));
        free_ = reinterpret_cast<pb_free_buffer_fn>(dlsym(handle_, "pb_free_buffer"));
        in_book_ = reinterpret_cast<pb_is_name_in_book_fn>(dlsym(handle_, "pb_is_name_in_book"));
        // Number 0301 is in books 1 and 2 under different names, so the name found tells which
        // book was searched.
        testsupport::write_phonebook("# book number name\n"
                                     "1\t0301\tAnna\n"
                                     "2\t0302\tBert\n"
                                     "2\t0301\tCarl\n");
        testsupport::pb_reset_stats();
    }
    void *handle_ = nullptr;
    pb_search_number_fn search_ = nullptr;
    pb_free_buffer_fn free_ = nullptr;
    pb_is_name_in_book_fn in_book_ = nullptr;
};

TEST_F(PhonebookTest, SearchHandsOutTrackedNamesAndFindsTheBook) {
    // The answer is 0 when the name is in the book and 1 when it is not; Bert is in book 2 only.
    EXPECT_EQ(in_book_(2, "Bert", 0), 0);
    EXPECT_EQ(in_book_(1, "Bert", 0), 1);

    // The book is both input and output: it limits the search, and after a search of any book it
    // holds the one that matched, as for 0302 below.
    int book = 2, found = 0, extra = 0;
    char *name = nullptr;
    ASSERT_EQ(search_(&book, &found, "0301", &name, &extra), 0);
    ASSERT_NE(found, -1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Carl");
    EXPECT_EQ(book, 2);
    // Each name handed out counts as outstanding until it is given back through the plug-in's own
    // release function.
    EXPECT_EQ(testsupport::pb_stats().outstanding, 1);
    free_(name);

    book = PHONEBOOK_ANY_BOOK;
    name = nullptr;
    ASSERT_EQ(search_(&book, &found, "0302", &name, &extra), 0);
    EXPECT_EQ(book, 2);
    free_(name);

    book = 1;
    name = nullptr;
    ASSERT_EQ(search_(&book, &found, "0302", &name, &extra), 0);
    // No match is still a successful call with result 0. It shows in found being -1 and in the
    // name staying null, so there is nothing to release.
    EXPECT_EQ(found, -1);
    EXPECT_EQ(name, nullptr);

    const PhonebookSimStats st = testsupport::pb_stats();
    EXPECT_EQ(st.outstanding, 0);
    EXPECT_EQ(st.bad_frees, 0);
    EXPECT_EQ(st.search_calls, 3);
    EXPECT_STREQ(st.last_number, "0302");
}

// A book is outside input: a NUL ends its line as a newline does, and the
// lines after a megabyte of them are found (each NUL is one empty line; the
// time it takes is the benchmark's concern, not this test's).
TEST_F(PhonebookTest, ANulEndsItsLineAndARunOfThemIsReadOnce) {
    // The length is given because the literal contains a NUL, at which the constructor would
    // otherwise stop. What follows the NUL, "tail", becomes a line of its own and must not end up
    // in Dora's name.
    std::string text("1\t0303\tDora\0tail\n2\t0304\tEmil\n", 29);
    text += std::string(1 << 20, '\0');
    text += "1\t0305\tFritz\n";
    testsupport::write_phonebook(text);
    const struct {
        const char *number;
        const char *name;
    } cases[] = {{"0303", "Dora"}, {"0304", "Emil"}, {"0305", "Fritz"}};
    for (const auto &c : cases) {
        int book = PHONEBOOK_ANY_BOOK, found = 0, extra = 0;
        char *name = nullptr;
        ASSERT_EQ(search_(&book, &found, c.number, &name, &extra), 0) << c.number;
        ASSERT_NE(name, nullptr) << c.number;
        EXPECT_STREQ(name, c.name);
        free_(name);
    }
}

// A leaked name or a bad release fails the process at exit.
TEST_F(PhonebookTest, LeakOrBadReleaseFailsTheProcess) {
    for (int leak = 0; leak < 2; ++leak) {
        // The plug-in's check ends the process, so each variant runs in a child: the first round
        // releases the name twice, the second not at all.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int book = 1, found = 0, extra = 0;
            char *name = nullptr;
            search_(&book, &found, "0301", &name, &extra);
            if (!leak) {
                free_(name);
                free_(name);
            }
            // Uses exit and not _exit, because the check runs among the exit handlers.
            exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), PHONEBOOK_SIM_FAILED_EXIT)
            << (leak ? "leak" : "double release");
    }
}

// --- the Lua control module ---------------------------------------------------

TEST_F(SimTest, LuaControlTakesIntegersAs32Bits) {
    lua_State *L = testsupport::new_state();
    // run returns an empty string on success and the error text otherwise.
    if (strcmp(testsupport::run(L, "sim = require 'calllog_sim'"), "") != 0) {
        lua_close(L);
        GTEST_SKIP() << "calllog_sim not on LUA_CPATH";
    }
    // The values sit past the signed limits: 200 is above 127, 40000 above 32767, and 2147483648
    // is one more than the largest signed 32-bit integer. As 32 bits it equals -2147483648, so
    // both ids must come out as 0x80000000.
    EXPECT_STREQ(testsupport::run(L, "sim.put(5, {id = 2147483648, port = 200, chargeunits = 40000,"
                                     " date = -1, name = string.rep('n', 96)})\n"
                                     "sim.put(6, {id = -2147483648, number = '0301'})\n"
                                     "sim.set_indices(6, 5)\n"
                                     "sim.add_message({index = 4, duration = 300, tam = 1})"),
                 "");
    const CallLogEntry *a = call_log_get_entry_by_pos_fast(5);
    const CallLogEntry *b = call_log_get_entry_by_pos_fast(6);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->id, 0x80000000u);
    EXPECT_EQ(b->id, 0x80000000u);
    EXPECT_EQ(a->port, 200);
    EXPECT_EQ(a->chargeunits, 40000);
    EXPECT_EQ(a->date, -1);
    // The 96 characters fill the field and leave no room for a terminator, so the bytes are
    // compared by length and not as a C string.
    EXPECT_EQ(memcmp(a->name, std::string(96, 'n').data(), 96), 0);
    EXPECT_EQ(a->number_type[0], '\0'); // nothing beyond the field
    EXPECT_STREQ(b->number, "0301");
    EXPECT_EQ(call_log_get_newest_index(), 6);
    EXPECT_EQ(call_log_get_oldest_index(), 5);
    EXPECT_EQ(calllog_sim_message_count(), 1);
    lua_close(L);
}

} // namespace
