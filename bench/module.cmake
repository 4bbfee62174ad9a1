# Host cost of one flight-controller call, on the controller built for its unit tests, with a
# do-nothing PWM and a free-running clock of the benchmark's own.
if(TARGET orvane_module_host)
  orvane_add_bench(NAME bench_module SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_bench.cpp
                   LIBS orvane_module_host)
endif()
