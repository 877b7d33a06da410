target_link_libraries(${name} PRIVATE vd_application)
