target_link_libraries(${name} PRIVATE vd_platform_http vd_common)
