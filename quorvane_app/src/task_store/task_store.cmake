# The application data folder, its file helpers and the task store (state.json).
qv_app_module(qv_task_store LAYER base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_folders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/asset_scope.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reserved_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_store.cpp
  LIBS qv_records)
