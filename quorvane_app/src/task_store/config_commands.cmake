# Handlers of the configuration commands; the bodies are the configuration
# values (config_values.cmake).
qv_app_module(qv_config_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_commands.cpp
  LIBS qv_config_values qv_dispatcher)
