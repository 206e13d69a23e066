# The built-in sample project install (its fixture is built by tools/sample_project).
qv_app_module(qv_sample_project LAYER worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_project.cpp
  LIBS qv_project_files qv_task_store qv_logger)
