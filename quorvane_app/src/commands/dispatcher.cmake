# The command dispatcher, the master command table and the handlers
# registered in this build.
qv_app_module(qv_dispatcher
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registrations.cpp
  LIBS qv_task_store qv_records qv_config_commands qv_log_commands qv_desktop_commands qv_project_file_commands
    qv_task_commands qv_shell_commands qv_model_commands qv_clip_render_commands qv_export_commands
    qv_publishing_store_commands qv_youtube_publish_commands qv_update_commands qv_diagnostics_commands)
set_property(TARGET qv_dispatcher PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
