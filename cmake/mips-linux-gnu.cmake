# Cross build for the device: 32-bit big-endian MIPS Linux. By default with
# Debian's mips-linux-gnu cross compilers; a firmware tree's own toolchain
# with its triplet and root. This file describes the toolchain only; what
# the tests need (qemu, the root their programs see, the target's Lua) is
# set by cmake/target-tests.cmake, in a build with tests only.
#
#   cmake -S . -B build/device -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
#
# Settings (cache):
#   CALLLOGLUA_CROSS_TRIPLET  compiler prefix: TRIPLET-gcc, TRIPLET-g++, TRIPLET-strip...
#                             (default mips-linux-gnu)
#   CALLLOGLUA_CROSS_ROOT     where libraries and headers are looked for: find_library
#                             and find_path search under it only (default
#                             /usr/TRIPLET, or CMAKE_SYSROOT when that is given)
#   CMAKE_SYSROOT             handed to the compiler as --sysroot, for toolchains that
#                             need one; unset by default
#   CALLLOGLUA_PAGE_SIZE      the device kernel's page size, 4096 unless its kernel was
#                             built otherwise (16384, 65536). The module is linked for
#                             it: linked for pages smaller than the kernel's, it does not
#                             load; for larger ones, it only grows (the MIPS linker's own
#                             default is 65536, which pads the module to three times its
#                             size).
#
# Paths given with CALLLOG_DIR, CALLLOG_LIBDIR and LUA_INCLUDE_DIR are used as
# given, inside the root or outside it.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CALLLOGLUA_CROSS_TRIPLET mips-linux-gnu CACHE STRING "Cross compiler prefix (TRIPLET-gcc)")
if(CMAKE_SYSROOT)
  set(_callloglua_root_default "${CMAKE_SYSROOT}")
else()
  set(_callloglua_root_default "/usr/${CALLLOGLUA_CROSS_TRIPLET}")
endif()
set(CALLLOGLUA_CROSS_ROOT "${_callloglua_root_default}" CACHE PATH
  "Root searched for the target's libraries and headers")
set(CALLLOGLUA_PAGE_SIZE 4096 CACHE STRING "Page size of the device's kernel")
# try_compile projects read this file again: they get the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  CALLLOGLUA_CROSS_TRIPLET CALLLOGLUA_CROSS_ROOT CALLLOGLUA_PAGE_SIZE)

set(CMAKE_C_COMPILER ${CALLLOGLUA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CALLLOGLUA_CROSS_TRIPLET}-g++)
find_program(CMAKE_AR NAMES ${CALLLOGLUA_CROSS_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${CALLLOGLUA_CROSS_TRIPLET}-ranlib)
find_program(CMAKE_STRIP NAMES ${CALLLOGLUA_CROSS_TRIPLET}-strip)
find_program(CMAKE_NM NAMES ${CALLLOGLUA_CROSS_TRIPLET}-nm)
find_program(CMAKE_READELF NAMES ${CALLLOGLUA_CROSS_TRIPLET}-readelf)
find_program(CMAKE_OBJDUMP NAMES ${CALLLOGLUA_CROSS_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH ${CALLLOGLUA_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
