# The local analysis of a task end to end (the orchestrator over the analysis
# steps, the game-scene classifier and the smart-clip stages) and the task
# services of the product build, whose analysis it is. Above local_analysis
# and local_smart_clip, which it calls; below the task commands.
qv_app_module(qv_local_analysis_run LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/local_analysis_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/product_services.cpp
  LIBS qv_local_analysis qv_local_smart_clip qv_local_game_scene qv_game_config_sync qv_local_ai_runtime
       qv_task_runner qv_project_files qv_asr_sanitizer qv_logger qv_app_shell qv_telemetry)
