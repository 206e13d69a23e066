# The YouTube flows: the authorization callback listener.
qv_app_module(qv_youtube_publish
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/youtube_callback.cpp
  LIBS qv_publishing_store)
