# vd_add_test(NAME name LABEL unit|integration|e2e [TIMEOUT seconds] SOURCES ... LIBS ...)
# One GoogleTest executable; each test case becomes its own CTest entry with the label (and, for
# cases that drive a whole program, a time limit of their own instead of the suite's default).
function(vd_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # The shared test helpers (tests/support) write files and read the clock through the effects seam.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vd_platform_effects GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE VD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_precompile_headers(${T_NAME} REUSE_FROM vd_test_pch)
  set(limit)
  if(T_TIMEOUT)
    set(limit TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS ${T_LABEL} ${limit} DISCOVERY_TIMEOUT 60)
endfunction()

# Adds every CMakeLists.txt-bearing subfolder of the current folder.
function(vd_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vd_add_library(NAME name [INCLUDE dir] [DEPS ...]): one static library of every .cpp
# below the current folder. A folder without sources yet gives an interface library so
# that dependants still configure.
function(vd_add_library)
  cmake_parse_arguments(L "" "NAME;INCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT L_INCLUDE)
    set(L_INCLUDE ${PROJECT_SOURCE_DIR}/engine/src)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${L_NAME} STATIC ${sources})
    target_include_directories(${L_NAME} PUBLIC ${L_INCLUDE})
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${L_INCLUDE})
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
  endif()
endfunction()

# vd_add_module(NAME name SOURCES ... LIBS ...): one of our modules (platform/loader), a shared
# object lib<name>.so loaded on first use. It goes to the build tree's Frameworks folder (the
# bundle's Contents/Frameworks) and, installed, to the bundle's Contents/Frameworks. Only its entry point is
# exported; everything linked into it binds to itself.
function(vd_add_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${M_NAME} MODULE ${M_SOURCES})
  target_link_libraries(${M_NAME} PRIVATE ${M_LIBS})
  set_target_properties(${M_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/Frameworks
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  target_link_options(${M_NAME} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vd_module.map -Wl,-Bsymbolic
    -Wl,--no-undefined -Wl,-z,now)
  set_property(TARGET ${M_NAME} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vd_module.map)
  install(TARGETS ${M_NAME} LIBRARY DESTINATION ${VD_BUNDLE_INSTALL_DIR}/Contents/Frameworks)
  set_property(GLOBAL APPEND PROPERTY VD_MODULES ${M_NAME})
endfunction()

# vd_system_library(NAME name SHARED <targets or files>... STATIC <archive file names>...): an
# interface target for a system library. A program links its shared objects, except a program
# whose property VD_STATIC_SYSTEM_LIBRARIES is true (the engine, started for every quick query):
# it takes the static archives instead, which saves the dynamic linker loading and binding them
# at every start. Include folders come from the shared targets either way.
function(vd_system_library)
  cmake_parse_arguments(S "" "NAME" "SHARED;STATIC" ${ARGN})
  set(archives)
  foreach(file IN LISTS S_STATIC)
    string(MAKE_C_IDENTIFIER "VD_ARCHIVE_${file}" var)
    find_library(${var} NAMES ${file} REQUIRED)
    list(APPEND archives ${${var}})
  endforeach()
  set(static "$<BOOL:$<TARGET_PROPERTY:VD_STATIC_SYSTEM_LIBRARIES>>")
  add_library(${S_NAME} INTERFACE)
  target_link_libraries(${S_NAME} INTERFACE "$<${static}:${archives}>" "$<$<NOT:${static}>:${S_SHARED}>")
  foreach(shared IN LISTS S_SHARED)
    if(TARGET ${shared})
      get_target_property(dirs ${shared} INTERFACE_INCLUDE_DIRECTORIES)
      if(dirs)
        target_include_directories(${S_NAME} INTERFACE ${dirs})
      endif()
    endif()
  endforeach()
endfunction()
