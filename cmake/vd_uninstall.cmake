# Removes one installation (cmake -DVD_PREFIX=<prefix> -P cmake/vd_uninstall.cmake; scripts/uninstall
# runs it): exactly the files that <prefix>/lib/zozovezor/install-manifest.txt lists, written by
# the install, then the bundle's folders and the folders the install made (the list's lines that
# end in "/") that are left empty. Nothing else is touched: not the user's profiles and settings,
# not a file the list does not name, not a folder that was there before the install, not a folder
# with anything left in it.
if(NOT VD_PREFIX OR NOT IS_ABSOLUTE "${VD_PREFIX}")
  message(FATAL_ERROR "Give the install prefix as an absolute path: -DVD_PREFIX=<prefix>")
endif()
set(prefix "${VD_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
set(record "${prefix}/lib/zozovezor/install-manifest.txt")
if(NOT EXISTS "${record}")
  message(FATAL_ERROR "No installation in ${VD_PREFIX}: ${record} does not exist")
endif()

file(STRINGS "${record}" entries)
set(removed 0)
set(made "")
foreach(relative IN LISTS entries)
  # Only plain relative paths inside the prefix.
  if(relative STREQUAL "" OR IS_ABSOLUTE "${relative}" OR relative MATCHES "(^|/)\\.\\.(/|$)")
    message(WARNING "Skipped a path outside the prefix: ${relative}")
    continue()
  endif()
  if(relative MATCHES "^(.+[^/])/+$")
    list(APPEND made "${CMAKE_MATCH_1}")
    continue()
  endif()
  set(path "${prefix}/${relative}")
  if(IS_SYMLINK "${path}" OR (EXISTS "${path}" AND NOT IS_DIRECTORY "${path}"))
    file(REMOVE "${path}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()

# The bundle's folders, deepest first, when nothing is left in them.
set(folders "")
foreach(relative IN LISTS entries)
  if(relative MATCHES "^lib/zozovezor/")
    get_filename_component(folder "${relative}" DIRECTORY)
    while(folder MATCHES "^lib/zozovezor")
      list(APPEND folders "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endif()
endforeach()
# Then the folders the install made, outside the bundle as well (a folder sorts after its parent).
list(APPEND folders ${made})
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
# rmdir removes a folder only when it is empty.
foreach(folder IN LISTS folders)
  set(path "${prefix}/${folder}")
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    execute_process(COMMAND rmdir "${path}" RESULT_VARIABLE ignored ERROR_QUIET)
  endif()
endforeach()
message(STATUS "Removed ${removed} installed files from ${VD_PREFIX}")
