# Exports of highlights, analyses and rendered masters to folders the user chooses.
qv_app_module(qv_clip_export LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/batch_export.cpp
    ${CMAKE_CURRENT_LIST_DIR}/export_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_export.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlight_text.cpp
  LIBS qv_core_binding qv_project_files qv_task_store qv_clip_render qv_app_shell)
