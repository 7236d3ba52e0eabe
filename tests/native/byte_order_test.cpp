// Records as the device's service writes them: literal big-endian bytes.
// These only make sense on a big-endian machine and are skipped elsewhere;
// the host's byte order is covered by every other test.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// Lays literal big-endian bytes into service records, hands them to the simulated call log and
// checks the text that Lua chunks get back from the module. SetUp skips other hosts before it
// attaches the simulator, so TearDown still runs there with a null Lua state. The tests script
// replies or fill the ring first and then read everything through eval, which turns a load or run
// error into text that fails the comparison.
constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

void put_bytes(void *record, size_t offset, const unsigned char (&bytes)[4]) {
    memcpy(static_cast<unsigned char *>(record) + offset, bytes, sizeof bytes);
}

class ByteOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kBigEndian)
            GTEST_SKIP() << "big-endian records only";
        ASSERT_EQ(calllog_sim_attach(nullptr), 0);
        calllog_sim_reset();
        L = testsupport::new_state();
        ASSERT_TRUE(testsupport::open_module(L));
    }
    void TearDown() override {
        if (L)
            lua_close(L);
    }
    std::string eval(const char *chunk) {
        if (luaL_loadstring(L, chunk) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            return std::string("error: ") + lua_tostring(L, -1);
        // A nil result has no string form, so a placeholder stands in for it; the copy is made
        // before the pop releases the value.
        const std::string v = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<not a string>";
        lua_pop(L, 1);
        return v;
    }
    lua_State *L = nullptr;
};

TEST_F(ByteOrder, MessageReplyBytes) {
    TamMessage reply;
    memset(&reply, 0, sizeof reply);
    const unsigned char type_call[4] = {0x00, 0x00, 0x00, 0x01};
    const unsigned char seconds_300[4] = {0x00, 0x00, 0x01, 0x2C};
    const unsigned char tam_1[4] = {0x00, 0x00, 0x00, 0x01};
    put_bytes(&reply, 0, type_call);
    // Offset 5 is unaligned, which the byte copy allows; 0x012C is 300.
    put_bytes(&reply, 5, seconds_300);
    put_bytes(&reply, 187, tam_1);
    calllog_sim_script_reply(&reply);

    TamMessage end;
    memset(&end, 0, sizeof end);
    const unsigned char type_end[4] = {0x00, 0x00, 0x00, 0x02};
    put_bytes(&end, 0, type_end);
    calllog_sim_script_reply(&end);

    // 300 s count as 6 started minutes.
    EXPECT_EQ(eval("local m = callloglua.GetTamCalls(1)[1]\n"
                   "return m.duration .. ' tam ' .. m.tam"),
              "0:06 tam 1");
}

TEST_F(ByteOrder, EntryBytes) {
    CallLogEntry e = testsupport::make_entry(0, 1, 0, "", "030");
    const unsigned char id[4] = {0x80, 0x00, 0x00, 0x00};
    const unsigned char units[4] = {0x80, 0x01, 0x00, 0x00};   // u16 at 38, then padding
    const unsigned char seconds[4] = {0x00, 0x00, 0x0E, 0x10}; // 3600 s
    put_bytes(&e, 0, id);
    // These four bytes reach into 40 and 41, where the duration starts, so the duration is written
    // after them.
    put_bytes(&e, 38, units);
    put_bytes(&e, 40, seconds);
    testsupport::fill_ring(0, &e, 1);

    EXPECT_EQ(eval("local c = callloglua.GetAll(7)[1]\n"
                   "return c.id .. ' ' .. c.chargeunits .. ' ' .. c.duration"),
              "-2147483648 32769 1:01");
}

} // namespace
