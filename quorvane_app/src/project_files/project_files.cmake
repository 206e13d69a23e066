# The project files of a task: artifact bundle, playback path, edit project,
# clip video spec and captions, thumbnails, project cover and library stats.
# The clip's document (video spec, edit project) declared as records, and the
# generic JSON helpers of the project files; the record tool prints the
# editor's types and the renderer's check from the declaration.
qv_app_module(qv_clip_document LAYER base
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_json.cpp ${CMAKE_CURRENT_LIST_DIR}/video_spec_record.cpp)

pkg_check_modules(QV_PROJECT_FILES_ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
qv_app_module(qv_project_files LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/artifacts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gbk_repair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_folder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_captions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clip_video_spec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/edit_project.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thumbnail_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_thumbnails.cpp
    ${CMAKE_CURRENT_LIST_DIR}/project_cover.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library_stats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_thumbnails.cpp
  LIBS qv_clip_document qv_task_store qv_logger qv_core_binding PkgConfig::QV_PROJECT_FILES_ICU)

# The handlers of the bodies above that this build can run (see
# project_file_commands.h); register_all_commands calls them.
qv_app_module(qv_project_file_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_file_commands.cpp
  LIBS qv_project_files qv_dispatcher)
