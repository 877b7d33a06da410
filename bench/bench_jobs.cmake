target_link_libraries(${name} PRIVATE desktop_backend vd_common)
