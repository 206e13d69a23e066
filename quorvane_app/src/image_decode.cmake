# Image files decoded by FFmpeg's image decoders (frame images of the
# classifier and of the smart-clip stages).
pkg_check_modules(QV_IMAGE_DECODE_LIBS REQUIRED IMPORTED_TARGET libavcodec libavutil)
qv_app_module(qv_image_decode LAYER base SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_decode.cpp
              LIBS PkgConfig::QV_IMAGE_DECODE_LIBS)
