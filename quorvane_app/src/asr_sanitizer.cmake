# The transcript sanitizer; Unicode properties and case mappings from ICU.
pkg_check_modules(QV_ICU REQUIRED IMPORTED_TARGET icu-uc)
qv_app_module(qv_asr_sanitizer LAYER base SOURCES ${CMAKE_CURRENT_LIST_DIR}/asr_sanitizer.cpp LIBS PkgConfig::QV_ICU)
