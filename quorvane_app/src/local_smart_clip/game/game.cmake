# Game detection: the game-config tree, identifying the game from frames,
# slugs and genres, verification, the per-session detection, the game
# sessions and each session's profile and guidance texts.
qv_app_module(qv_smart_clip_game LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/game_config_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_identification.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_profile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_sessions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_slugs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_verification.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_game_detection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guidance_texts.cpp
  LIBS qv_smart_clip_base qv_logger)
