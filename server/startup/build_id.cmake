# Writes the build identifier header; run at every build so that a new commit is picked up.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD OUTPUT_VARIABLE hash RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT hash MATCHES "^[0-9a-f]+$")
  set(hash "000000000000")
endif()
string(SUBSTRING "${hash}" 0 12 id)
set(content "#pragma once\n// Generated at build time.\nnamespace tvk::startup {\ninline constexpr const char* kBuildId = \"${id}\";\n}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
