# The game-scene classifier and its output record. The network is linked into
# the program's read-only data: by default the built-in detail classifier that
# tools/game_scene_model/make_model.py generates with Debian's python3-onnx;
# -DQV_GAME_SCENE_MODEL=<file.onnx> embeds trained weights with the same
# interface instead.
set(QV_GAME_SCENE_MODEL "" CACHE FILEPATH
    "ONNX game-scene classifier to embed instead of the built-in one (input images [N,3,224,224], output logits [N,2])")
pkg_check_modules(QV_GAME_SCENE_LIBS REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale icu-uc)

set(qv_game_scene_dir "${CMAKE_CURRENT_LIST_DIR}")
qv_app_module(qv_local_game_scene LAYER worker
  SOURCES ${qv_game_scene_dir}/local_game_scene.cpp ${qv_game_scene_dir}/game_scene_output.cpp
          ${qv_game_scene_dir}/scene_sessions.cpp ${qv_game_scene_dir}/frame_input.cpp
  LIBS qv_onnx_runtime qv_logger qv_image_decode PkgConfig::QV_GAME_SCENE_LIBS)

if(QV_GAME_SCENE_MODEL)
  if(NOT EXISTS "${QV_GAME_SCENE_MODEL}")
    message(FATAL_ERROR "QV_GAME_SCENE_MODEL: ${QV_GAME_SCENE_MODEL} does not exist")
  endif()
  set(qv_game_scene_model "${QV_GAME_SCENE_MODEL}")
  target_compile_definitions(qv_local_game_scene PRIVATE QV_GAME_SCENE_BUILTIN=0)
else()
  find_program(QV_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(qv_game_scene_model "${CMAKE_BINARY_DIR}/models/game_scene_builtin.onnx")
  add_custom_command(
    OUTPUT "${qv_game_scene_model}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/models"
    COMMAND "${QV_SYSTEM_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/game_scene_model/make_model.py" "${qv_game_scene_model}"
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/game_scene_model/make_model.py"
    COMMENT "Generating the built-in game-scene classifier")
  add_custom_target(qv_game_scene_model DEPENDS "${qv_game_scene_model}")
  add_dependencies(qv_local_game_scene qv_game_scene_model)
  target_compile_definitions(qv_local_game_scene PRIVATE QV_GAME_SCENE_BUILTIN=1)
endif()
qv_embed_bytes(qv_local_game_scene qv_game_scene_model "${qv_game_scene_model}")
