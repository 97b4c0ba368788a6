# The build's `published`, so that two builds of one commit sign the same
# bytes: the time of SOURCE_DATE_EPOCH when it is set, else of the last
# commit. Run as a script, in one of two ways:
#   cmake -DSTAMP=FILE -DSOURCE=DIR [-DGIT=git] -P published.cmake
#     writes the time into FILE, and only when it changed, so that what is
#     signed with it is made again only then;
#   cmake -DSTAMP=FILE -P published.cmake COMMAND ARGS...
#     runs COMMAND ARGS... --published TIME, TIME read from FILE.
if(DEFINED SOURCE)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    if(NOT GIT)
      set(GIT git)
    endif()
    execute_process(COMMAND "${GIT}" -C "${SOURCE}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      # A tree without its history: the moment of building, as an operator's
      # publication has.
      message(STATUS "Sin SOURCE_DATE_EPOCH ni historia de git: published es la hora actual")
      string(TIMESTAMP epoch "%s" UTC)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH no es un numero de segundos: '${epoch}'")
  endif()
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH instead of the clock.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP published "%Y-%m-%dT%H:%M:%SZ" UTC)
  set(old "")
  if(EXISTS "${STAMP}")
    file(READ "${STAMP}" old)
  endif()
  if(NOT old STREQUAL published)
    file(WRITE "${STAMP}" "${published}")
  endif()
  return()
endif()

file(READ "${STAMP}" published)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
    break()
  endif()
endforeach()
set(command)
foreach(i RANGE ${first} ${last})
  list(APPEND command "${CMAKE_ARGV${i}}")
endforeach()
execute_process(COMMAND ${command} --published "${published}" COMMAND_ERROR_IS_FATAL ANY)
