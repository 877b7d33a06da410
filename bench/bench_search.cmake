target_link_libraries(${name} PRIVATE vd_adapters_conversation_library vd_application)
