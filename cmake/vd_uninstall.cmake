# Removes one installation (cmake -DVD_PREFIX=<prefix> -P cmake/vd_uninstall.cmake; scripts/uninstall
# runs it): exactly the files that <prefix>/lib/zozovezor/install-manifest.txt lists, written by
# the install, then the bundle's folders and the folders the install made (the list's lines that
# end in "/", the prefix itself as "./") that are left empty, and the login start entries of the user's autostart folder
# that start this installation's login starter. Nothing else is touched: not the user's profiles,
# settings and recordings, not a file the list does not name, not a folder that was there before
# the install, not a folder with anything left in it, not a login start entry of another copy.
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
set(prefix_made FALSE)
foreach(relative IN LISTS entries)
  # The prefix folder itself, made by the install.
  if(relative STREQUAL "./")
    set(prefix_made TRUE)
    continue()
  endif()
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

# The prefix last, when the install made it and nothing else is left in it.
if(prefix_made AND IS_DIRECTORY "${prefix}" AND NOT IS_SYMLINK "${prefix}")
  execute_process(COMMAND rmdir "${prefix}" RESULT_VARIABLE ignored ERROR_QUIET)
endif()

# Login start: an autostart entry whose Exec is the one the login item writes for this bundle's
# starter (platform/login_item) would start a removed program at every login.
include("${CMAKE_CURRENT_LIST_DIR}/vd_desktop_exec.cmake")
vd_desktop_exec("${prefix}/lib/zozovezor/Zozovezor.app/Contents/Library/LoginItems/Vezaravadi.app/Contents/MacOS/Vezaravadi"
  "" starter_exec)
set(config "$ENV{XDG_CONFIG_HOME}")
if(NOT IS_ABSOLUTE "${config}")
  set(config "$ENV{HOME}/.config")
endif()
if(IS_ABSOLUTE "${config}")
  file(GLOB entries LIST_DIRECTORIES false "${config}/autostart/*.desktop")
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
      continue()
    endif()
    file(READ "${entry}" text)
    string(REGEX MATCH "(^|\n)\\[Desktop Entry\\][^[]*\nExec[ \t]*=[ \t]*([^\n]*)" found "${text}")
    string(REGEX REPLACE "[ \t\r]+$" "" exec "${CMAKE_MATCH_2}")
    if(found AND exec STREQUAL starter_exec)
      file(REMOVE "${entry}")
      message(STATUS "Removed the login start entry ${entry}")
    endif()
  endforeach()
endif()
message(STATUS "Removed ${removed} installed files from ${VD_PREFIX}")
