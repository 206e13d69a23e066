# Handlers of the web UI's session-log commands; the bodies are the logger's.
qv_app_module(qv_log_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_commands.cpp
  LIBS qv_logger qv_task_store qv_dispatcher)
