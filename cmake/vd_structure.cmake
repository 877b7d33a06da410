# The structure check (scripts/check-structure) judges each target of desktop/, platform/ and common/ on what the
# build does: what its units read, from the compiler's dependency records (`ninja -t deps`), and what it links,
# from the link commands of the build graph. What the graph does not say, this writes at generate time into
# structure-targets.json: each target's name, type, folders and file. Each library of those floors, and
# desktop_api, gets a link probe besides: a program that is never built and links the library alone, whose link
# command holds what every program linking the library gets, however the library's links are spelt.
# vd_structure_table() runs last (deferred to the end of the top folder): a target made later is in no table,
# and the check refuses it.

function(vd_structure_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vd_structure_targets(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vd_structure_table)
  vd_structure_targets(${PROJECT_SOURCE_DIR} targets)
  set(rows)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source})
    if(type MATCHES "^(STATIC|SHARED|OBJECT|INTERFACE)_LIBRARY$" AND (folder MATCHES "^(desktop|platform|common)(/|$)" OR target STREQUAL "desktop_api"))
      set(probe vd_structure_probe__${target})
      add_executable(${probe} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/vd_structure_probe.cpp)
      target_link_libraries(${probe} PRIVATE ${target})
      list(APPEND targets ${probe})
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source ${target} SOURCE_DIR)
    get_target_property(binary ${target} BINARY_DIR)
    set(file "")
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      set(file "$<TARGET_FILE:${target}>")
    endif()
    list(APPEND rows "{\"name\": \"${target}\", \"type\": \"${type}\", \"source\": \"${source}\", \"binary\": \"${binary}\", \"file\": \"${file}\"}")
  endforeach()
  list(JOIN rows ",\n" body)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/structure-targets.json
    CONTENT "{\"configuration\": \"${CMAKE_BUILD_TYPE}\", \"targets\": [\n${body}\n]}\n")
endfunction()
