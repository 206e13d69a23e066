# The registration of every command family: part of the composition root, so
# it links every family's handlers while none of them links it.
qv_app_module(qv_all_commands LAYER root
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/all_commands.cpp
  LIBS qv_config_commands qv_log_commands qv_desktop_commands qv_project_file_commands qv_task_commands
    qv_shell_commands qv_model_commands qv_clip_render_commands qv_export_commands qv_publishing_store_commands
    qv_youtube_publish_commands qv_update_commands qv_diagnostics_commands)
