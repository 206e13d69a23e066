# The application shell's helpers: opening URLs and revealing files through
# the desktop, the shared HTTP clients by proxy mode, the access-token bridge.
qv_app_module(qv_app_shell LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shell_helpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_clients.cpp
    ${CMAKE_CURRENT_LIST_DIR}/access_token.cpp
  LIBS qv_task_store qv_logger qv_config_values qv_http)
