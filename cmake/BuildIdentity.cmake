# Writes OUT (a header with the build's identity) from git's state, touching it only when the
# text changes, so that a build without a new commit recompiles nothing.
execute_process(COMMAND git -C "${SRC}" rev-parse HEAD OUTPUT_VARIABLE commit
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE r1)
execute_process(COMMAND git -C "${SRC}" describe --always --dirty --abbrev=12 OUTPUT_VARIABLE describe
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git -C "${SRC}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changes ERROR_QUIET)
if(NOT r1 EQUAL 0)
  set(commit "unknown")
  set(describe "unknown")
endif()
if(changes STREQUAL "")
  set(dirty false)
else()
  set(dirty true)
endif()
set(text "// Generated at build time by cmake/BuildIdentity.cmake.
#pragma once
namespace sim::run {
inline constexpr const char *kBuildCommit = \"${commit}\";
inline constexpr const char *kBuildDescribe = \"${describe}\";
inline constexpr bool kBuildDirty = ${dirty};
inline constexpr const char *kBuildCompiler = \"${COMPILER}\";
inline constexpr const char *kBuildType = \"${BUILD_TYPE}\";
}  // namespace sim::run
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
