# The single-slot pipeline queue, job dispatch and the task worker threads.
qv_app_module(qv_pipeline_queue LAYER worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_queue.cpp
  LIBS qv_task_runner qv_task_store qv_logger)
