# The desktop window layer (GTK3 + WebKitGTK 4.1) and, only with
# -DQV_TEST_BRIDGE=ON (an option of the base), the loopback WebSocket bridge
# for end-to-end tests.
pkg_check_modules(QV_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
# gmodule's pkg-config asks for --export-dynamic (for GtkBuilder signal
# lookup, which we don't use). It would export the program's own copies of
# libstdc++ templates, which JavaScriptCore then binds to: with sanitizers
# those instrumented copies report false type errors inside WebKit.
get_target_property(QV_WEBVIEW_LINK_OPTIONS PkgConfig::QV_WEBVIEW INTERFACE_LINK_OPTIONS)
if(QV_WEBVIEW_LINK_OPTIONS)
  list(REMOVE_ITEM QV_WEBVIEW_LINK_OPTIONS "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::QV_WEBVIEW PROPERTIES INTERFACE_LINK_OPTIONS "${QV_WEBVIEW_LINK_OPTIONS}")
endif()
target_link_libraries(quorvane_platform_desktop PUBLIC PkgConfig::QV_WEBVIEW)
# The program names these first among its libraries: the dynamic loader looks
# every symbol up in load order, so the window stack's lookups then end before
# the media libraries' long tail. Debian's WebKit also loads a speech voice
# whose 31,000 references to its own data would each walk all ~240 libraries
# from the far end: named first, they end at once. Together about a quarter of
# the time before main().
set(QV_WEBVIEW_LEADING_LIBRARIES ${QV_WEBVIEW_LINK_LIBRARIES})
set(QV_WEBKIT_LIBRARY ${QV_WEBVIEW_LINK_LIBRARIES})
list(FILTER QV_WEBKIT_LIBRARY INCLUDE REGEX "libwebkit2gtk")
execute_process(COMMAND readelf -d ${QV_WEBKIT_LIBRARY} OUTPUT_VARIABLE QV_WEBKIT_NEEDED ERROR_QUIET)
if(QV_WEBKIT_NEEDED MATCHES "libflite_cmu_time_awb")
  find_library(QV_SPEECH_VOICE_LIBRARY NAMES libflite_cmu_time_awb.so.1)
  if(QV_SPEECH_VOICE_LIBRARY)
    list(PREPEND QV_WEBVIEW_LEADING_LIBRARIES ${QV_SPEECH_VOICE_LIBRARY})
  endif()
endif()
set_property(GLOBAL PROPERTY QV_WEBVIEW_LIBRARIES "${QV_WEBVIEW_LEADING_LIBRARIES}")
