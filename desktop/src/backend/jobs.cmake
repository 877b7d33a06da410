# Desktop jobs: records, launcher, snapshots, admission and cancellation.
add_library(vd_desktop_jobs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jobs_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jobs_process.cpp)
target_include_directories(vd_desktop_jobs PUBLIC ${PROJECT_SOURCE_DIR}/desktop/src ${PROJECT_SOURCE_DIR}/engine/src)
target_link_libraries(vd_desktop_jobs PUBLIC vd_adapters_desktop_job vd_adapters_job_result
  vd_adapters_transcription_progress vd_diagnostics vd_domain vd_common Threads::Threads)
