# Handlers of the model commands; the dispatcher's registration calls
# register_model_commands, so the two libraries name each other.
qv_app_module(qv_model_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_commands.cpp
  LIBS qv_local_ai_runtime qv_local_ai_models qv_dispatcher)
