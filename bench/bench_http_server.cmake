pkg_check_modules(CPP_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
target_link_libraries(${name} PRIVATE PkgConfig::CPP_HTTPLIB)
