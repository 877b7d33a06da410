# cmake -DDESKTOP=<desktop sources folder> -DROOT=<source tree> [-DSTAMP=<file>] -P vd_desktop_includes_check.cmake
# The desktop reaches the engine through one header, desktop_api/desktop_api.hpp. Fails naming
# every desktop source line that includes another header of the engine: a header found under
# ROOT/engine/src, a path through engine/src, or a header of the recording agent or the login
# starter. Writes STAMP when the sources pass, so a build runs the check again only after a change.
set(kept "desktop_api/desktop_api.hpp")
file(GLOB_RECURSE sources ${DESKTOP}/*.cpp ${DESKTOP}/*.hpp ${DESKTOP}/*.h ${DESKTOP}/*.in)
list(SORT sources)
set(problems "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
    if(header STREQUAL kept)
      continue()
    endif()
    if(EXISTS ${ROOT}/engine/src/${header} OR header MATCHES "(^|/)engine/src/"
       OR (header MATCHES "^(agent|login)/" AND EXISTS ${ROOT}/${header}))
      file(RELATIVE_PATH name ${DESKTOP} ${source})
      string(APPEND problems "${name}: includes ${header}, an engine header other than ${kept}\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message("${problems}")
  message(FATAL_ERROR "The desktop includes the engine only through ${kept}: add what it needs there.")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
