# cmake -DROOT=<source tree> -DINPUT=<desktop_api.hpp> -DOUTPUT=<header> -DSTAMP=<file> -P single_header.cmake
# Writes INPUT as one self-contained header: every header of the engine (engine/src), the
# recording agent (agent/) and the login starter (login/) that it reaches is copied in where it
# is first included, once, with #line marks that keep the compiler's messages on the original
# files. Includes of the shared toolkit (common/, platform/) and of the standard and system
# libraries stay includes. Any other quoted include fails the build. OUTPUT is rewritten only
# when its text changes, so an engine change outside the desktop's surface rebuilds nothing of
# the desktop; STAMP is touched on every run.
cmake_minimum_required(VERSION 3.25)

# The reader splits a file into lines as a CMake list, so the characters a list treats specially
# are swapped for placeholders first and put back when the header is written.
function(vd_read_lines file out)
  file(READ ${file} text)
  string(REPLACE "\\" "@vd_bs@" text "${text}")
  string(REPLACE ";" "@vd_sc@" text "${text}")
  string(REPLACE "[" "@vd_lb@" text "${text}")
  string(REPLACE "]" "@vd_rb@" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Appends `file`, with the engine headers it includes copied in, to the global property
# VD_SINGLE_HEADER.
function(vd_copy_in file)
  set_property(GLOBAL APPEND PROPERTY VD_SINGLE_HEADER_SEEN ${file})
  set_property(GLOBAL APPEND_STRING PROPERTY VD_SINGLE_HEADER "#line 1 \"${file}\"\n")
  vd_read_lines(${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*pragma[ \t]+once")
      set_property(GLOBAL APPEND_STRING PROPERTY VD_SINGLE_HEADER "\n")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set_property(GLOBAL APPEND_STRING PROPERTY VD_SINGLE_HEADER "${line}\n")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "^(common|platform)/")
      set_property(GLOBAL APPEND_STRING PROPERTY VD_SINGLE_HEADER "${line}\n")
      continue()
    endif()
    if(EXISTS ${ROOT}/engine/src/${header})
      set(found ${ROOT}/engine/src/${header})
    elseif(header MATCHES "^(agent|login)/" AND EXISTS ${ROOT}/${header})
      set(found ${ROOT}/${header})
    else()
      message(FATAL_ERROR "${file}:${number}: includes ${header}, which is neither an engine header nor one of "
                          "common/ or platform/")
    endif()
    get_filename_component(found ${found} REALPATH)
    get_property(seen GLOBAL PROPERTY VD_SINGLE_HEADER_SEEN)
    if(found IN_LIST seen)
      set_property(GLOBAL APPEND_STRING PROPERTY VD_SINGLE_HEADER "\n")
      continue()
    endif()
    vd_copy_in(${found})
    math(EXPR next "${number} + 1")
    set_property(GLOBAL APPEND_STRING PROPERTY VD_SINGLE_HEADER "#line ${next} \"${file}\"\n")
  endforeach()
endfunction()

get_filename_component(input ${INPUT} REALPATH)
set_property(GLOBAL PROPERTY VD_SINGLE_HEADER "#pragma once\n// Generated from ${input} by desktop_api/single_header.cmake: do not edit.\n")
vd_copy_in(${input})
get_property(text GLOBAL PROPERTY VD_SINGLE_HEADER)
string(REPLACE "@vd_rb@" "]" text "${text}")
string(REPLACE "@vd_lb@" "[" text "${text}")
string(REPLACE "@vd_sc@" ";" text "${text}")
string(REPLACE "@vd_bs@" "\\" text "${text}")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
file(TOUCH ${STAMP})
