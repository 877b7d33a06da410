target_link_libraries(${name} PRIVATE vd_adapters_speaker_embedder vd_platform_effects vd_common)
target_compile_definitions(${name} PRIVATE VD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
