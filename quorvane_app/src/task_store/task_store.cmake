# The application data folder, its file helpers and the task store (state.json).
find_package(nlohmann_json REQUIRED)
qv_app_module(qv_task_store
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_store.cpp
  LIBS qv_records nlohmann_json::nlohmann_json)
