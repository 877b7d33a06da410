target_link_libraries(${name} PRIVATE vd_adapters_recording_chunk_writer vd_adapters_recording_store vd_adapters_audio_codec
  vd_test_fakes vd_common)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(${name} PRIVATE VD_ENGINE_BINARY="$<TARGET_FILE:viduza-dazo>")
add_dependencies(${name} viduza-dazo)
