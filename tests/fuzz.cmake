# Fuzz targets, tests/fuzz/<name>_fuzz.cpp. Every build replays each one's
# corpus (tests/fuzz/corpus/<name>) once as a test, with a small driver, so
# findings stay fixed on every target. With CALLLOGLUA_FUZZ (clang) the
# libFuzzer programs fuzz_<name> are built as well; scripts/fuzz.sh runs them.
set(CALLLOGLUA_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(CALLLOGLUA_FUZZ_TARGETS latin1 tam_exchange call_entries display_text)
# The kit's own readers of outside input: state files and descriptions.
set(CALLLOGLUA_FUZZ_KIT_TARGETS state_file description)
# Those that reach the phonebook plug-in also replay without one.
set(CALLLOGLUA_FUZZ_PLUGIN_TARGETS tam_exchange call_entries)

if(CALLLOGLUA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CALLLOGLUA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Coverage feedback from the module, and for the kit's targets from the
  # kit's readers.
  target_compile_options(callloglua_obj PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(calllog_sim_files PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(calllog PRIVATE -fsanitize=fuzzer-no-link)
endif()

function(calllog_fuzz_program target)
  target_compile_options(${target} PRIVATE ${CALLLOGLUA_WARNINGS})
  target_include_directories(${target} PRIVATE ${CALLLOGLUA_FUZZ_DIR})
  target_link_libraries(${target} PRIVATE test_support callloglua_static calllog_sim_ctl calllog
    ${LUA_LIBRARY} m ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES
    SKIP_BUILD_RPATH TRUE
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # Loaded at run time, so no link dependency brings it in.
  add_dependencies(${target} phonebook)
endfunction()

# clang links its ASan runtime statically: a preloaded shared one would clash.
set(CALLLOGLUA_FUZZ_ENV)
if(CALLLOGLUA_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(CALLLOGLUA_FUZZ_ENV "LD_PRELOAD=")
endif()

foreach(name IN LISTS CALLLOGLUA_FUZZ_TARGETS CALLLOGLUA_FUZZ_KIT_TARGETS)
  add_executable(fuzz_replay_${name}
    ${CALLLOGLUA_FUZZ_DIR}/${name}_fuzz.cpp ${CALLLOGLUA_FUZZ_DIR}/replay_main.cpp)
  calllog_fuzz_program(fuzz_replay_${name})
  if(name IN_LIST CALLLOGLUA_FUZZ_KIT_TARGETS)
    target_sources(fuzz_replay_${name} PRIVATE $<TARGET_OBJECTS:calllog_sim_files>)
    target_link_libraries(fuzz_replay_${name} PRIVATE calllog_sim_files)
  endif()
  calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.fuzz_replay.${name}
    COMMAND $<TARGET_FILE:fuzz_replay_${name}> ${CALLLOGLUA_FUZZ_DIR}/corpus/${name}
    ENV ${CALLLOGLUA_FUZZ_ENV})
  if(name IN_LIST CALLLOGLUA_FUZZ_PLUGIN_TARGETS)
    # The same inputs where no phonebook plug-in can be loaded.
    calllog_add_test(NAME ${CALLLOGLUA_TARGET_NAME}.fuzz_replay.${name}.noplugin PHONEBOOK none
      COMMAND $<TARGET_FILE:fuzz_replay_${name}> ${CALLLOGLUA_FUZZ_DIR}/corpus/${name}
      ENV ${CALLLOGLUA_FUZZ_ENV})
  endif()

  if(CALLLOGLUA_FUZZ)
    add_executable(fuzz_${name} ${CALLLOGLUA_FUZZ_DIR}/${name}_fuzz.cpp)
    calllog_fuzz_program(fuzz_${name})
    if(name IN_LIST CALLLOGLUA_FUZZ_KIT_TARGETS)
      target_sources(fuzz_${name} PRIVATE $<TARGET_OBJECTS:calllog_sim_files>)
      target_link_libraries(fuzz_${name} PRIVATE calllog_sim_files)
    endif()
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
