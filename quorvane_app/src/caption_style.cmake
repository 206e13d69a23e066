# The caption style preset chooser; Unicode whitespace from ICU.
pkg_check_modules(QV_CAPTION_ICU REQUIRED IMPORTED_TARGET icu-uc)
qv_app_module(qv_caption_style LAYER base SOURCES ${CMAKE_CURRENT_LIST_DIR}/caption_style.cpp LIBS PkgConfig::QV_CAPTION_ICU)
