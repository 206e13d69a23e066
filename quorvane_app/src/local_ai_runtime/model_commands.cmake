# Handlers of the model commands, registered by the composition root
# (all_commands.cmake).
qv_app_module(qv_model_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_commands.cpp
  LIBS qv_local_ai_runtime qv_local_ai_models qv_dispatcher)
