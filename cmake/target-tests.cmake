# What the tests of a cross build need, apart from the toolchain: qemu-user
# to run the target's programs, the root those programs see, and the
# target's Lua 5.1 (32-bit lua_Integer, as on the device). Included only in a
# cross build with tests: a build of the module alone compiles against the
# toolchain's root or the paths given, and nothing of the checkout's own.
#
#   scripts/target-lua.sh build/target-lua
#   scripts/target-sysroot.sh build/target-sysroot
#   cmake -S . -B build/mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
#
# Settings (cache):
#   CALLLOGLUA_TARGET_SYSROOT  the root for target programs under qemu (-L), as
#                              target-sysroot.sh lays it out with the gconv module
#                              iconv needs (default build/target-sysroot; the
#                              toolchain's root when that has not been built)
#   CALLLOGLUA_TARGET_LUA_DIR  the target's Lua, as target-lua.sh builds it
#                              (DIR/include, DIR/lib/liblua.a, DIR/bin/lua; default
#                              build/target-lua); or LUA_INCLUDE_DIR, LUA_LIBRARY and
#                              LUA_INTERPRETER given one by one

get_filename_component(_callloglua_default_root "${CMAKE_CURRENT_LIST_DIR}/../build/target-sysroot" ABSOLUTE)
set(CALLLOGLUA_TARGET_SYSROOT "${_callloglua_default_root}" CACHE PATH "Root for target programs under qemu")
if(EXISTS "${CALLLOGLUA_TARGET_SYSROOT}/lib/ld.so.1")
  set(_callloglua_qemu_root "${CALLLOGLUA_TARGET_SYSROOT}")
else()
  set(_callloglua_qemu_root "${CALLLOGLUA_CROSS_ROOT}")
endif()
# qemu passes its whole environment, LD_LIBRARY_PATH and the tests'
# variables, on to the guest.
find_program(CALLLOGLUA_QEMU NAMES qemu-mips)
if(CALLLOGLUA_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CALLLOGLUA_QEMU} -L ${_callloglua_qemu_root})
endif()

get_filename_component(_callloglua_default_lua "${CMAKE_CURRENT_LIST_DIR}/../build/target-lua" ABSOLUTE)
set(CALLLOGLUA_TARGET_LUA_DIR "${_callloglua_default_lua}" CACHE PATH "Lua 5.1 built for the target")
if(EXISTS "${CALLLOGLUA_TARGET_LUA_DIR}/include/lua.h")
  set(LUA_INCLUDE_DIR "${CALLLOGLUA_TARGET_LUA_DIR}/include" CACHE PATH "Lua 5.1 headers")
  set(LUA_LIBRARY "${CALLLOGLUA_TARGET_LUA_DIR}/lib/liblua.a" CACHE FILEPATH "Lua 5.1 library (tests only)")
  set(LUA_INTERPRETER "${CALLLOGLUA_TARGET_LUA_DIR}/bin/lua" CACHE FILEPATH "lua5.1 interpreter for script tests")
endif()
set(CALLLOGLUA_TARGET_NAME mips CACHE STRING "Label of this build in test output")
