# The size a player shows a video file's first video stream at (libavformat).
pkg_check_modules(QV_VIDEO_DISPLAY_SIZE_LIBS REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
qv_app_module(qv_video_display_size LAYER base SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_display_size.cpp
              LIBS PkgConfig::QV_VIDEO_DISPLAY_SIZE_LIBS)
