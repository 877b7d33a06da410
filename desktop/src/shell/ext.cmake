# The shell's About window and menu, deep links and MPRIS media controls, with their command
# family: a static library the shell program links. Included once, from the desktop's or the
# shell's CMakeLists.
if(NOT TARGET desktop_shell_ext)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VD_SHELL_EXT REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0)
  add_library(desktop_shell_ext STATIC
    ${CMAKE_CURRENT_LIST_DIR}/about.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deep_links.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ext_commands.cpp)
  target_include_directories(desktop_shell_ext PUBLIC ${PROJECT_SOURCE_DIR}/desktop/src)
  target_link_libraries(desktop_shell_ext PUBLIC desktop_backend PkgConfig::VD_SHELL_EXT)
  target_compile_options(desktop_shell_ext PRIVATE -Wno-maybe-uninitialized)
endif()
