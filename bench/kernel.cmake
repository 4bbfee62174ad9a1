# The kernel demonstration (a firmware-shaped thread set on a bare board of its own), shared by
# the kernel benchmarks, the kernel trace's test and its own program, bench_kernel_demo.
add_library(orvane_kernel_demo STATIC ${CMAKE_CURRENT_LIST_DIR}/kernel_demo.cpp)
orvane_layer(orvane_kernel_demo harness)
target_link_libraries(orvane_kernel_demo PUBLIC orvane_platform orvane_sim_mcu)

add_executable(bench_kernel_demo ${CMAKE_CURRENT_LIST_DIR}/kernel_demo_main.cpp)
target_link_libraries(bench_kernel_demo PRIVATE orvane_kernel_demo orvane_sim_record fmt::fmt
                      CLI11::CLI11)
add_dependencies(bench bench_kernel_demo)

# Host cost of the simulated core and kernel: a thread switch, a platform call, and the real-time
# factor of the firmware-shaped synthetic load.
orvane_add_bench(NAME bench_kernel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kernel_bench.cpp
                 LIBS orvane_platform orvane_kernel_demo)
