# Writes the desktop entry of an installed bundle (included by the install script): the packaged
# entry with the build's identifier, its link scheme and the installed program in the Exec line.
# In: VD_ENTRY_TEMPLATE, VD_ENTRY_OUTPUT, VD_BUNDLE_IDENTIFIER, VD_LINK_SCHEME, VD_DESKTOP_PROGRAM.

include("${CMAKE_CURRENT_LIST_DIR}/vd_desktop_exec.cmake")
vd_desktop_exec("${VD_DESKTOP_PROGRAM}" "%U" exec)

# Read whole: the entry's values end in ";", which a CMake list would split on.
file(READ "${VD_ENTRY_TEMPLATE}" text)
string(REPLACE "x-scheme-handler/zozovezor-prd;" "x-scheme-handler/${VD_LINK_SCHEME};" text "${text}")
string(REPLACE "com.vidazir.zozovezor.prd" "${VD_BUNDLE_IDENTIFIER}" text "${text}")
string(REGEX MATCH "\nExec=[^\n]*" exec_line "${text}")
string(REPLACE "${exec_line}" "\nExec=${exec}" text "${text}")
file(WRITE "${VD_ENTRY_OUTPUT}" "${text}")
