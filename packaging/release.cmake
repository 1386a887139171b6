# Reads the release from the Debian changelog (packaging/changelog), the
# one place that dates it.
#   netclock_read_release(CHANGELOG)
# Fails unless the first entry is for PROJECT_VERSION. Sets, in the
# caller's scope:
#   NETCLOCK_RELEASE_EPOCH  the first entry's date, seconds since 1970
#   NETCLOCK_RELEASE_DATE   the same as YYYY-MM-DD (UTC)
function(netclock_read_release changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
  file(READ "${changelog}" text)
  if(NOT text MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) [^\n]*\n")
    message(FATAL_ERROR "${changelog}: the first line is not a Debian changelog entry for ${PROJECT_NAME}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog}: the latest entry is for version ${CMAKE_MATCH_1}, the project is "
      "version ${PROJECT_VERSION}: add an entry for it")
  endif()
  if(NOT text MATCHES "\n -- [^\n<>]+ <[^\n<>]+>  ([^\n]+)\n")
    message(FATAL_ERROR "${changelog}: the first entry has no trailer line (\" -- NAME <EMAIL>  DATE\")")
  endif()
  set(date "${CMAKE_MATCH_1}")
  execute_process(COMMAND date -u -d "${date}" +%s
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${changelog}: the first entry's date \"${date}\" cannot be read")
  endif()
  execute_process(COMMAND date -u -d "@${epoch}" +%Y-%m-%d
    OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(NETCLOCK_RELEASE_EPOCH "${epoch}" PARENT_SCOPE)
  set(NETCLOCK_RELEASE_DATE "${day}" PARENT_SCOPE)
endfunction()
