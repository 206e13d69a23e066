# The loopback playback server (registered video files over HTTP with ranges).
qv_app_module(qv_playback_server LAYER worker SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_server.cpp LIBS qv_project_files)
