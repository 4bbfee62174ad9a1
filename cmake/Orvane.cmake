# Build conventions shared by every Orvane target.

# No fused multiply-adds anywhere: the firmware must compute the same bits on the host as on the
# Cortex-M4F, and the simulator must be reproducible across compilers.
add_compile_options(-ffp-contract=off)
add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(ORVANE_SANITIZE=1)
endif()

# Firmware sources: single precision unless double is written on purpose.
function(orvane_firmware_flags target)
  target_compile_options(${target} PRIVATE -Wdouble-promotion -Wfloat-conversion)
endfunction()

# A GoogleTest executable whose cases CTest runs one process each, so that firmware module state
# (cleared only by a power-on) never leaks from one case into the next. Cases that only read one
# flight, flown once in their process, name it with SHARED: the cases matching SHARED (a gtest
# filter) run together as the one CTest test SHARED_NAME, every other case in its own process.
# Tests carry no labels: the folder a test is filed in says what it starts.
#   orvane_add_gtest(NAME <target> SOURCES ... [LIBS ...] [SHARED <filter> SHARED_NAME <test>]
#                    [SERIAL])
# SERIAL: each test runs with no other test beside it (wall-clock bound tests).
function(orvane_add_gtest)
  cmake_parse_arguments(T "SERIAL" "NAME;SHARED;SHARED_NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(DEFINED T_LABELS)
    message(FATAL_ERROR "${T_NAME}: tests carry no labels; the folder says what a test starts")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  if(T_SHARED)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         TEST_FILTER "-${T_SHARED}")
    add_test(NAME ${T_SHARED_NAME} COMMAND ${T_NAME} --gtest_filter=${T_SHARED})
  elseif(T_SERIAL)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
  endif()
endfunction()

# One GoogleTest program (as above) for each *_test.cpp in the calling folder, named <PREFIX><stem>.
#   orvane_add_gtest_per_file(PREFIX <prefix> [LIBS ...])
function(orvane_add_gtest_per_file)
  cmake_parse_arguments(P "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    orvane_add_gtest(NAME ${P_PREFIX}${stem} SOURCES ${src} LIBS ${P_LIBS} ${P_UNPARSED_ARGUMENTS})
  endforeach()
endfunction()

# Links a program with link-time optimisation when ORVANE_LTO_PROGRAMS is on (see the top level).
# Every other executable links with -fno-lto: GCC would otherwise optimise fat objects at link time
# on its own.
function(orvane_lto_program target)
  if(ORVANE_PROGRAM_LINK_OPTIONS)
    get_target_property(options ${target} LINK_OPTIONS)
    list(REMOVE_ITEM options -fno-lto)
    set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
    target_link_options(${target} PRIVATE ${ORVANE_PROGRAM_LINK_OPTIONS})
  endif()
endfunction()

# A Google Benchmark executable; `cmake --build build --target bench` builds them all.
#   orvane_add_bench(NAME <target> SOURCES ... [LIBS ...])
function(orvane_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_dependencies(bench ${B_NAME})
endfunction()

# ---- Layers: the one rule about direction, enforced by include paths.
# Each layer's headers are reachable only through an include root generated in the build tree that
# holds that layer alone, under the spelling the sources use ("sim/mcu/core.h"); a target is given
# the roots of the layers it may use and nothing else, so a forbidden include does not compile. No
# target below the harness gets the repository root.
#   mcu      sim/mcu's headers       the microcontroller; sees nothing of ours. Its own internals
#            but its internals       (ORVANE_MCU_INTERNAL_HEADERS) are in sim/mcu's own root only
#   reg      sim/mcu/reg.h alone     the register proxy the vendor register blocks are made of (with
#                                    the two headers its inline entry needs: entry_gate.h, costs.h)
#   world    sim/world               physics; sees nothing of ours
#   devices  sim/devices             chip models
#   record   sim/record              the flight record (scenario, log, hash, summary, report); sees
#                                    nothing of the simulator
#   machine  sim/machine             the machine's assembly and the chip registry
set(ORVANE_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layer-roots)
foreach(layer mcu-internal world devices record machine)
  string(REGEX REPLACE "-internal$" "" dir ${layer})
  file(MAKE_DIRECTORY ${ORVANE_LAYER_ROOTS}/${layer}/sim)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/sim/${dir} ${ORVANE_LAYER_ROOTS}/${layer}/sim/${dir}
       SYMBOLIC)
endforeach()
# The MCU's inside (the core's state, the event heap, the fiber switch): shared by sim/mcu's own
# sources and the board tests that look at it, kept from the layers that build on the MCU.
set(ORVANE_MCU_INTERNAL_HEADERS context_detail.h core_state.h event_queue.h)
if(IS_SYMLINK ${ORVANE_LAYER_ROOTS}/mcu/sim/mcu)
  file(REMOVE ${ORVANE_LAYER_ROOTS}/mcu/sim/mcu)  # a build tree from when the root held it all
endif()
file(MAKE_DIRECTORY ${ORVANE_LAYER_ROOTS}/mcu/sim/mcu)
file(GLOB mcu_headers RELATIVE ${PROJECT_SOURCE_DIR}/sim/mcu CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/sim/mcu/*.h)
list(REMOVE_ITEM mcu_headers ${ORVANE_MCU_INTERNAL_HEADERS})
foreach(header ${mcu_headers})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/sim/mcu/${header} ${ORVANE_LAYER_ROOTS}/mcu/sim/mcu/${header}
       SYMBOLIC)
endforeach()
file(MAKE_DIRECTORY ${ORVANE_LAYER_ROOTS}/reg/sim/mcu)
foreach(header reg.h entry_gate.h costs.h)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/sim/mcu/${header} ${ORVANE_LAYER_ROOTS}/reg/sim/mcu/${header}
       SYMBOLIC)
endforeach()

# Gives a target the include roots of its layer:
#   orvane_layer(<target> mcu|platform|devices|world|record|machine|harness)
#   mcu       sim/mcu itself: its headers but the internal ones for its users, all of them for
#             its own sources
#   platform  the platform API headers (hal/include, rtos/include and the register proxy) for its
#             users; sim/mcu privately, for its implementation. The firmware links the platform
#             and so sees its API headers only.
#   devices   sim/devices itself, sim/mcu (device-side ports) and sim/world (physical truth)
#   world     sim/world itself
#   record    sim/record itself
#   machine   sim/machine itself, the layers it assembles (devices, mcu, world) and the
#             platform's API headers (the kernel's start hooks)
#   harness   everything (the repository root): sim/run, tests and benchmarks assemble and observe
#             all layers
function(orvane_layer target layer)
  set(r ${ORVANE_LAYER_ROOTS})
  if(layer STREQUAL "mcu")
    target_include_directories(${target} BEFORE PRIVATE ${r}/mcu-internal)
    target_include_directories(${target} PUBLIC ${r}/mcu)
  elseif(layer STREQUAL "platform")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/platform/hal/include
                               ${PROJECT_SOURCE_DIR}/platform/rtos/include ${r}/reg)
    target_link_libraries(${target} PRIVATE orvane_sim_mcu)
  elseif(layer STREQUAL "devices")
    target_include_directories(${target} PUBLIC ${r}/devices ${r}/mcu ${r}/world)
    target_link_libraries(${target} PUBLIC orvane_sim_mcu)
  elseif(layer STREQUAL "world")
    target_include_directories(${target} PUBLIC ${r}/world)
  elseif(layer STREQUAL "record")
    target_include_directories(${target} PUBLIC ${r}/record)
  elseif(layer STREQUAL "machine")
    target_include_directories(${target} PUBLIC ${r}/machine ${r}/devices ${r}/mcu ${r}/world)
    target_link_libraries(${target} PUBLIC orvane_sim_devices orvane_sim_world orvane_platform)
  elseif(layer STREQUAL "harness")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    message(FATAL_ERROR "orvane_layer: unknown layer '${layer}' for ${target}")
  endif()
endfunction()
