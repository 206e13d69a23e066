# The task commands: request records, bodies and their handlers, registered
# by the composition root (all_commands.cmake).
qv_app_module(qv_task_commands LAYER handler
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/task_requests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_start.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_resume.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_stop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_command_handlers.cpp
  LIBS qv_config_values qv_pipeline_queue qv_task_runner qv_local_analysis_run qv_task_store qv_logger qv_records qv_dispatcher qv_clip_render)
