# Usage telemetry: the install key and request signing, the task events and
# their sender (the task lifecycle's telemetry port).
find_package(OpenSSL REQUIRED)
qv_app_module(qv_telemetry LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/install_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/telemetry_events.cpp
  LIBS qv_task_store qv_task_runner qv_logger qv_http OpenSSL::Crypto)
