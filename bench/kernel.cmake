# Host cost of the simulated core and kernel: a thread switch, a platform call, and the real-time
# factor of the firmware-shaped synthetic load.
orvane_add_bench(NAME bench_kernel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kernel_bench.cpp
                 LIBS orvane_platform orvane_sim_run)
