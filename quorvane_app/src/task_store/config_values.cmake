# The configuration values: the bodies of load_config, save_config and
# dev_reset_auth, and the normalisers other subsystems share.
qv_app_module(qv_config_values LAYER worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_values.cpp
  LIBS qv_task_store qv_logger qv_records)
