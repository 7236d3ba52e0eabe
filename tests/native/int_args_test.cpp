// Integer arguments as the device's Lua converts them. In the device build
// the target interpreter's own luaL_checkinteger reads every value beside the
// module, so the table is checked against the real thing; every build checks
// it against the values written here.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "module/lua_args.h"
#include "test_support.h"

namespace {

int module_reads(lua_State *L) {
    lua_pushnumber(L, callloglua::check_int32(L, 1));
    return 1;
}

int interpreter_reads(lua_State *L) {
    lua_pushnumber(L, static_cast<lua_Number>(luaL_checkinteger(L, 1)));
    return 1;
}

struct Reader : ::testing::Test {
    lua_State *L = testsupport::new_state();
    Reader() {
        lua_register(L, "module_reads", module_reads);
        lua_register(L, "interpreter_reads", interpreter_reads);
    }
    ~Reader() override { lua_close(L); }

    // Runs chunk; its one result as a number, or its error message.
    std::string run(const std::string &chunk) {
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            std::string err = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + err;
        }
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return std::to_string(static_cast<long long>(v));
    }
};

constexpr const char *kMax = "2147483647";

const struct {
    const char *value; // a Lua expression
    const char *want;
} kCases[] = {
    {"0", "0"},
    {"-0.0", "0"},
    {"3.9", "3"},
    {"-3.9", "-3"},
    {"0.5", "0"},
    {"-0.5", "0"},
    {"2^-1074", "0"},
    {"'12'", "12"},
    {"' 0x2A '", "42"},
    {"'-7.5'", "-7"},
    {"'1e10'", kMax},
    {"2147483647", kMax},
    {"2147483647.9", kMax},
    {"-2147483648", "-2147483648"},
    {"-2147483648.9", "-2147483648"},
    {"-1", "-1"},
    {"2^31", kMax},
    {"2^32 - 1", kMax},
    {"2^32", kMax},
    {"2^32 + 1", kMax},
    {"2^53", kMax},
    {"2^63", kMax},
    {"2^64 + 2^12", kMax},
    {"1e300", kMax},
    {"-2^31 - 1", kMax},
    {"-(2^32 - 1)", kMax},
    {"-2^32", kMax},
    {"-2^63", kMax},
    {"-1e300", kMax},
    {"math.huge", kMax},
    {"-math.huge", kMax},
    {"0/0", kMax},
    {"-(0/0)", kMax},
};

TEST_F(Reader, NumbersAsTheDevicesLuaConvertsThem) {
    for (const auto &c : kCases) {
        EXPECT_EQ(run(std::string("return module_reads(") + c.value + ")"), c.want) << c.value;
#if defined(__mips__)
        // The device's interpreter: 32-bit lua_Integer, a plain cast on the FPU.
        static_assert(sizeof(lua_Integer) == 4, "the device's lua_Integer is 32 bits");
        EXPECT_EQ(run(std::string("return interpreter_reads(") + c.value + ")"), c.want)
            << c.value << " (interpreter)";
#endif
    }
}

TEST_F(Reader, NonNumbersRaiseTheInterpretersError) {
    for (const char *value : {"nil", "'x'", "'1x'", "{}", "true", "''"}) {
        const std::string module = run(std::string("return module_reads(") + value + ")");
        EXPECT_NE(module.find("bad argument #1 to 'module_reads' (number expected, got "),
                  std::string::npos)
            << value << ": " << module;
        const std::string interpreter = run(std::string("return interpreter_reads(") + value + ")");
        EXPECT_EQ(module.substr(module.rfind('(')), interpreter.substr(interpreter.rfind('(')))
            << value;
    }
}

} // namespace
