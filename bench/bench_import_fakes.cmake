target_link_libraries(${name} PRIVATE vd_test_fakes vd_common)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
