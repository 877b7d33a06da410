target_link_libraries(${name} PRIVATE vd_adapters_audio_codec)
