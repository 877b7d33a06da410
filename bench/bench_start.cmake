target_link_libraries(${name} PRIVATE desktop_backend vd_common vd_adapters_recording_chunk_writer vd_adapters_recording_store
  vd_adapters_audio_codec)
target_compile_definitions(${name} PRIVATE VD_ENGINE_BINARY="$<TARGET_FILE:viduza-dazo>"
  VD_APPLE_MODELS_HELPER="$<TARGET_FILE:viduza-dazo-apple-models>" VD_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(${name} viduza-dazo viduza-dazo-apple-models)
# The temporary engine home is the start tests' own.
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
