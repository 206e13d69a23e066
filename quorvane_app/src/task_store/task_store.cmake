# The application data folder, its file helpers and the task store (state.json).
qv_app_module(qv_task_store LAYER base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reserved_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_store.cpp
  LIBS qv_records)
