# The shipped module's ELF surface, checked on the build machine for every
# target (the tools read foreign ELF files; nothing here runs on the target).
# A sanitized module is no shipped one: it needs the sanitizer runtimes.
if(CALLLOGLUA_SANITIZE)
  return()
endif()
set(elf_env)
if(CMAKE_CROSSCOMPILING AND CMAKE_READELF AND CMAKE_NM)
  set(elf_env "READELF=${CMAKE_READELF};NM=${CMAKE_NM}")
endif()
add_test(NAME ${CALLLOGLUA_TARGET_NAME}.module_elf
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check-elf.sh
    $<TARGET_FILE:callloglua> ${CALLLOGLUA_TARGET_NAME})
set_tests_properties(${CALLLOGLUA_TARGET_NAME}.module_elf PROPERTIES
  LABELS ${CALLLOGLUA_TARGET_NAME} ENVIRONMENT "${elf_env}")

# Where the module is, for the size report of scripts/test.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/module-path.txt CONTENT "$<TARGET_FILE:callloglua>\n")
