# usage: cmake -DBUILD=<build folder> -DPREFIX=<install prefix> -P launcher_install_check.cmake
# Installs the launcher component under PREFIX and checks its Exec= line.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" --component launcher
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ended with ${status}")
endif()
file(READ "${PREFIX}/share/applications/com.quorvane.app.desktop" entry)
string(FIND "${entry}" "\nExec=\"${PREFIX}/bin/quorvane_app\" %U\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the launcher does not start ${PREFIX}/bin/quorvane_app:\n${entry}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
