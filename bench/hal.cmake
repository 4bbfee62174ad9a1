# Host cost of the simulated peripherals through the library: a register access and a GPIO write.
orvane_add_bench(NAME bench_hal SOURCES ${CMAKE_CURRENT_LIST_DIR}/hal_bench.cpp
                 LIBS orvane_platform orvane_sim_run)
