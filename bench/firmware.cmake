# The firmware on the simulated board: virtual time per wall-clock second of the whole firmware,
# and the host cost of the board layer's hot calls.
if(TARGET orvane_firmware)
  orvane_add_bench(NAME bench_firmware SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware_bench.cpp
                   LIBS orvane_firmware orvane_test_fw)
endif()
