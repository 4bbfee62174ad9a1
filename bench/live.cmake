# The live mode at real time with its page open in headless Chromium: pacing, input to motor,
# the page's frame rate, the runner's CPU. A timed run, not a Google Benchmark.
if(TARGET orvane-sim)
  add_executable(bench_live ${CMAKE_CURRENT_SOURCE_DIR}/live_bench.cpp)
  target_link_libraries(bench_live PRIVATE Boost::headers nlohmann_json::nlohmann_json)
  target_include_directories(bench_live PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_live PRIVATE ORVANE_SIM="$<TARGET_FILE:orvane-sim>")
  add_dependencies(bench_live orvane-sim)
  add_dependencies(bench bench_live)
endif()
