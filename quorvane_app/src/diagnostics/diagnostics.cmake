# Diagnostics upload: redaction, the one-entry ZIP, the pending-file scan with
# its ledgers, the upload through the service's target, the crash and session
# events; and the command row upload_pending_client_logs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
qv_app_module(qv_diagnostics LAYER worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
  LIBS qv_telemetry qv_logger qv_task_store PkgConfig::LIBZIP)
qv_app_module(qv_diagnostics_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_commands.cpp
  LIBS qv_diagnostics qv_dispatcher)
