# What the board build of the firmware shares between the cross-build (target/) and the target
# benchmark (bench/target/): the firmware's source folders, its include roots and its flags.
# Configure with the toolchain file cmake/arm-none-eabi.cmake.
get_filename_component(ORVANE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Every firmware folder, picked up by globbing so that a new driver or thread file builds for the
# board as soon as it lands. User/bsp stays off the include path (its time.h would shadow the C
# library's); the other folders are on it, as their host targets have them.
set(ORVANE_FIRMWARE_DIRS Core/Src User/bsp User/component User/device User/BarometerDriver
    User/module User/task)
set(ORVANE_FIRMWARE_SOURCES)
set(ORVANE_FIRMWARE_INCLUDES ${ORVANE_ROOT}/Core/Inc ${ORVANE_ROOT}/User)
foreach(dir ${ORVANE_FIRMWARE_DIRS})
  file(GLOB found CONFIGURE_DEPENDS ${ORVANE_ROOT}/${dir}/*.cpp ${ORVANE_ROOT}/${dir}/*.c)
  list(APPEND ORVANE_FIRMWARE_SOURCES ${found})
  if(EXISTS ${ORVANE_ROOT}/${dir} AND NOT dir STREQUAL "User/bsp" AND NOT dir STREQUAL "Core/Src")
    list(APPEND ORVANE_FIRMWARE_INCLUDES ${ORVANE_ROOT}/${dir})
  endif()
endforeach()
list(SORT ORVANE_FIRMWARE_SOURCES)

# Only the API headers of the kernel and the vendor library, through a tree of links made here:
# the host-only headers among them (sim_*.h: the register proxy, the host kernel's observation
# interface) are left out, so a firmware file that reaches for one does not compile for the board.
# Their host implementations, the simulator and every host library are out of reach anyway.
function(orvane_platform_api_tree out_dir)
  file(REMOVE_RECURSE ${out_dir})
  foreach(area rtos hal)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${ORVANE_ROOT}/platform/${area}/include
         ${ORVANE_ROOT}/platform/${area}/include/*.h)
    foreach(h ${headers})
      get_filename_component(name ${h} NAME)
      if(name MATCHES "^sim_")
        continue()
      endif()
      get_filename_component(sub ${h} DIRECTORY)
      file(MAKE_DIRECTORY ${out_dir}/${sub})
      file(CREATE_LINK ${ORVANE_ROOT}/platform/${area}/include/${h} ${out_dir}/${h} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()
orvane_platform_api_tree(${CMAKE_BINARY_DIR}/platform-api)
set(ORVANE_PLATFORM_API_INCLUDES ${CMAKE_BINARY_DIR}/platform-api)

# The firmware's flags, as on the host (no fused multiply-adds, single precision unless written
# in double on purpose), plus warnings as errors. ORVANE_TARGET switches the platform headers to
# the board's form: plain volatile registers at the data sheet's addresses, intrinsics as
# instructions. -Wno-volatile: GCC 12 in C++20 flags the vendor idiom `REG |= BIT` on a volatile
# register, which C++23 takes back for the bitwise compound assignments.
function(orvane_target_firmware_flags target)
  target_compile_definitions(${target} PRIVATE ORVANE_TARGET=1)
  target_compile_options(${target} PRIVATE
    -O2 -ffunction-sections -fdata-sections
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
    -ffp-contract=off
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
    -Wdouble-promotion -Wfloat-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-volatile>
    -Werror)
  target_include_directories(${target} PRIVATE ${ORVANE_FIRMWARE_INCLUDES}
    ${ORVANE_PLATFORM_API_INCLUDES})
endfunction()
