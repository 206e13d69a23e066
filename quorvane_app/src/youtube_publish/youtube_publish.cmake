# The YouTube flows: the clients and encodings, channel connection and tokens,
# uploads, scheduled changes and reconciliation, the publishing media
# (prepared clips, their hash and signed upload); the command handlers apart.
qv_app_module(qv_youtube_publish LAYER worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/youtube_callback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/youtube_http.cpp
    ${CMAKE_CURRENT_LIST_DIR}/youtube_oauth.cpp
    ${CMAKE_CURRENT_LIST_DIR}/youtube_upload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publishing_media.cpp
  LIBS qv_publishing_store qv_clip_render qv_app_shell qv_http)
qv_app_module(qv_youtube_publish_commands LAYER handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/youtube_handlers.cpp
  LIBS qv_youtube_publish qv_dispatcher)
