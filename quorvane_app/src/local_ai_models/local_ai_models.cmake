# The model files of the local model servers: catalogue, folders, verification
# and status, the server executables' location.
find_package(OpenSSL REQUIRED)
qv_app_module(qv_local_ai_models LAYER worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_files.cpp ${CMAKE_CURRENT_LIST_DIR}/model_downloads.cpp
  LIBS qv_task_store qv_logger qv_http OpenSSL::Crypto)
# A developer keeps whisper-server and llama-server under <source>/runtime;
# only debug builds look there.
target_compile_definitions(qv_local_ai_models PRIVATE
  $<$<CONFIG:Debug>:QV_DEV_RUNTIME_DIR="${PROJECT_SOURCE_DIR}/runtime">)
