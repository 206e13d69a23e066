# Install step: writes the launcher entry with Exec= the installed program
# under the prefix of this install (`cmake --install --prefix X` included).
# Set before it runs: QV_LAUNCHER_TEMPLATE, QV_INSTALL_BINDIR, QV_INSTALL_DATADIR.
set(app "${QV_INSTALL_BINDIR}/quorvane_app")
if(NOT IS_ABSOLUTE "${app}")
  set(app "${CMAKE_INSTALL_PREFIX}/${app}")
endif()
# A path with characters the Exec key reserves is quoted, its ", `, $ and \
# escaped inside the quotes; the value then doubles every \ and every %.
if(app MATCHES "[^A-Za-z0-9/._+-]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" app "${app}")
  set(app "\"${app}\"")
endif()
string(REPLACE "\\" "\\\\" app "${app}")
string(REPLACE "%" "%%" QV_INSTALLED_APP "${app}")
set(dir "${QV_INSTALL_DATADIR}/applications")
if(NOT IS_ABSOLUTE "${dir}")
  set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
endif()
set(launcher "$ENV{DESTDIR}${dir}/com.quorvane.app.desktop")
message(STATUS "Installing: ${launcher}")
configure_file("${QV_LAUNCHER_TEMPLATE}" "${launcher}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${launcher}")
