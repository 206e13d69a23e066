# The task lifecycle's building blocks: the cancel registry and running-task
# set, the ports to other subsystems, stage updates and the run of one task.
qv_app_module(qv_task_runner LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/task_cancel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stage_updates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run_task.cpp
  LIBS qv_task_store qv_config_values qv_logger qv_records qv_project_files)
