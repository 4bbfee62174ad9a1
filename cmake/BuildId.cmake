# Writes the build's identity (the source's git commit, marked "-dirty" with changes not
# committed, the compiler and the build type) to OUT, touching it only when it changed, so a
# rebuild after a commit relinks the program and nothing else. Run as a script on every build.
execute_process(COMMAND git -C "${SRC}" describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE failed)
if(failed OR commit STREQUAL "")
  set(commit "unknown commit")
endif()
set(text "#define ORVANE_BUILD_ID \"${commit}, ${COMPILER} ${BUILD_TYPE}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
