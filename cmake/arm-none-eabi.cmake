# Cross toolchain for the board's processor: an STM32F407, Cortex-M4 with the single-precision FPU,
# built with Debian's gcc-arm-none-eabi against newlib (libnewlib-arm-none-eabi) and its libstdc++
# (libstdc++-arm-none-eabi-newlib). Nothing of the host is visible: no host headers, no host
# libraries, and the try-compile checks build a static library instead of linking a program, since
# a bare-metal program needs the board's start-up code and linker script.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar)
set(CMAKE_RANLIB arm-none-eabi-ranlib)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_OBJDUMP arm-none-eabi-objdump)
set(CMAKE_NM arm-none-eabi-nm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The core: Cortex-M4, Thumb-2, FPv4-SP with 16 double-word registers, floats passed in FPU
# registers. Double precision has no hardware and goes through the compiler's runtime library.
set(ORVANE_TARGET_CPU_FLAGS -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
string(JOIN " " _orvane_cpu ${ORVANE_TARGET_CPU_FLAGS})
set(CMAKE_C_FLAGS_INIT "${_orvane_cpu}")
set(CMAKE_CXX_FLAGS_INIT "${_orvane_cpu}")
set(CMAKE_ASM_FLAGS_INIT "${_orvane_cpu}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_orvane_cpu}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
