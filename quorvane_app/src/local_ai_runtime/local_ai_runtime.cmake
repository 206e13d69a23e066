# The local model servers (whisper-server, llama-server): child processes and
# their log, readiness, the hardware profile and the model profiles.
qv_app_module(qv_local_ai_runtime LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/runtime_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/leftover_runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/whisper_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/llama_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hardware_profile.cpp
  LIBS qv_local_ai_models qv_core_binding qv_logger qv_task_store qv_http)
