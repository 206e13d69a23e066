# The command dispatcher, the master command table and the handlers
# registered in this build.
qv_app_module(qv_dispatcher
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registrations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_command_handlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_command_handlers.cpp
  LIBS qv_task_store qv_config_values qv_records qv_logger qv_desktop_commands qv_project_file_commands
    qv_task_commands qv_shell_commands qv_model_commands qv_clip_render_commands qv_export_commands
    qv_publishing_store_commands qv_youtube_publish_commands qv_update_commands qv_diagnostics_commands)
