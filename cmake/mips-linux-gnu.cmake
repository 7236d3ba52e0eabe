# Cross build for the device: 32-bit big-endian MIPS Linux, with Debian's
# mips-linux-gnu cross compilers; target programs run under qemu-user.
#
#   scripts/target-lua.sh build/target-lua
#   scripts/target-sysroot.sh build/target-sysroot
#   cmake -S . -B build/mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
#
# The Lua used for the tests is the one target-lua.sh builds; another one is
# chosen with -DCALLLOGLUA_TARGET_LUA_DIR=DIR (DIR/include, DIR/lib/liblua.a,
# DIR/bin/lua), or with LUA_INCLUDE_DIR, LUA_LIBRARY and LUA_INTERPRETER.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CALLLOGLUA_CROSS_TRIPLET mips-linux-gnu)
set(CALLLOGLUA_CROSS_SYSROOT /usr/${CALLLOGLUA_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${CALLLOGLUA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CALLLOGLUA_CROSS_TRIPLET}-g++)
find_program(CMAKE_AR NAMES ${CALLLOGLUA_CROSS_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${CALLLOGLUA_CROSS_TRIPLET}-ranlib)
find_program(CMAKE_STRIP NAMES ${CALLLOGLUA_CROSS_TRIPLET}-strip)
find_program(CMAKE_NM NAMES ${CALLLOGLUA_CROSS_TRIPLET}-nm)
find_program(CMAKE_READELF NAMES ${CALLLOGLUA_CROSS_TRIPLET}-readelf)
find_program(CMAKE_OBJDUMP NAMES ${CALLLOGLUA_CROSS_TRIPLET}-objdump)

# -L: the root that target programs see: Debian's cross libraries, laid out
# by target-sysroot.sh with the gconv module iconv needs (plain
# /usr/mips-linux-gnu when that has not been built). qemu passes its whole
# environment, LD_LIBRARY_PATH and the tests' variables, on to the guest.
get_filename_component(_callloglua_default_root "${CMAKE_CURRENT_LIST_DIR}/../build/target-sysroot" ABSOLUTE)
set(CALLLOGLUA_TARGET_SYSROOT "${_callloglua_default_root}" CACHE PATH "Root for target programs under qemu")
if(EXISTS "${CALLLOGLUA_TARGET_SYSROOT}/lib/ld.so.1")
  set(_callloglua_qemu_root "${CALLLOGLUA_TARGET_SYSROOT}")
else()
  set(_callloglua_qemu_root "${CALLLOGLUA_CROSS_SYSROOT}")
endif()
find_program(CALLLOGLUA_QEMU NAMES qemu-mips REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CALLLOGLUA_QEMU} -L ${_callloglua_qemu_root})

set(CMAKE_FIND_ROOT_PATH ${CALLLOGLUA_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's Lua 5.1 (32-bit lua_Integer, as on the device).
get_filename_component(_callloglua_default_lua "${CMAKE_CURRENT_LIST_DIR}/../build/target-lua" ABSOLUTE)
set(CALLLOGLUA_TARGET_LUA_DIR "${_callloglua_default_lua}" CACHE PATH "Lua 5.1 built for the target")
set(LUA_INCLUDE_DIR "${CALLLOGLUA_TARGET_LUA_DIR}/include" CACHE PATH "Lua 5.1 headers")
set(LUA_LIBRARY "${CALLLOGLUA_TARGET_LUA_DIR}/lib/liblua.a" CACHE FILEPATH "Lua 5.1 library (tests only)")
set(LUA_INTERPRETER "${CALLLOGLUA_TARGET_LUA_DIR}/bin/lua" CACHE FILEPATH "lua5.1 interpreter for script tests")
set(CALLLOGLUA_TARGET_NAME mips CACHE STRING "Label of this build in test output")
