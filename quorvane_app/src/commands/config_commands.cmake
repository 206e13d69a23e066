# The bodies of the configuration commands (load_config, save_config,
# dev_reset_auth); the dispatcher registers them in the command table.
qv_app_module(qv_config_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_commands.cpp
  LIBS qv_task_store qv_logger qv_records)
