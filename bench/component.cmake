# Per-call host cost of the control and estimation hot paths.
orvane_add_bench(NAME bench_component SOURCES ${CMAKE_CURRENT_LIST_DIR}/component_bench.cpp
                 LIBS orvane_component)
