# Installs the build into PREFIX and checks that the window's program, menu entry, icon and software-centre
# description, the command-line tools, their manual pages and completion are there and pass their checks, and the
# jukebox's systemd user unit.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
include(GNUInstallDirs)
foreach(file
    "${CMAKE_INSTALL_BINDIR}/tunorra"
    "${CMAKE_INSTALL_DATADIR}/applications/tunorra.desktop"
    "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/tunorra.svg"
    "${CMAKE_INSTALL_DATADIR}/metainfo/io.github.tunorra.Tunorra.metainfo.xml"
    "${CMAKE_INSTALL_BINDIR}/tunorra-library"
    "${CMAKE_INSTALL_MANDIR}/man1/tunorra.1"
    "${CMAKE_INSTALL_MANDIR}/man1/tunorra-library.1"
    "${CMAKE_INSTALL_BINDIR}/tunorra-handset-monitor"
    "${CMAKE_INSTALL_MANDIR}/man1/tunorra-handset-monitor.1"
    "${CMAKE_INSTALL_DATADIR}/bash-completion/completions/tunorra-library"
    "lib/systemd/user/tunorra.service")
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/tunorra.desktop" entry)
foreach(line "Exec=tunorra" "Icon=tunorra" "Type=Application" "Name=Tunorra")
  string(FIND "${entry}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tunorra.desktop lacks ${line}")
  endif()
endforeach()
# The validators are required (scripts/install-deps installs them): a check skipped on one machine fails on
# another's desktop.
find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND "${VALIDATE}" "${PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/tunorra.desktop"
                RESULT_VARIABLE valid OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
# Its hints are advice for menus of other desktops; a warning or an error is a fault.
if(NOT valid EQUAL 0 OR complaints MATCHES "(warning|error): ")
  message(FATAL_ERROR "desktop-file-validate rejects tunorra.desktop: ${complaints}")
endif()
find_program(APPSTREAMCLI appstreamcli REQUIRED)
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net
                        "${PREFIX}/${CMAKE_INSTALL_DATADIR}/metainfo/io.github.tunorra.Tunorra.metainfo.xml"
                RESULT_VARIABLE valid OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate rejects the metainfo: ${complaints}")
endif()
# The manual pages render without a word from groff (an unknown macro, a font left open, a line it cannot set).
find_program(MAN man REQUIRED)
foreach(page tunorra tunorra-library tunorra-handset-monitor)
  execute_process(COMMAND "${MAN}" --warnings -E UTF-8 -l -Tutf8 -Z "${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${page}.1"
                  RESULT_VARIABLE valid OUTPUT_QUIET ERROR_VARIABLE complaints)
  if(NOT valid EQUAL 0 OR NOT complaints STREQUAL "")
    message(FATAL_ERROR "man -l ${page}.1: ${complaints}")
  endif()
endforeach()
# The installed completion loads in bash and completes commands, options and their values.
execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../tools/CompletionTest.sh"
                        "${PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/tunorra-library"
                RESULT_VARIABLE valid OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "the bash completion of tunorra-library: ${complaints}")
endif()
set(unit "${PREFIX}/lib/systemd/user/tunorra.service")
file(READ "${unit}" service)
foreach(line "ExecStart=${PREFIX}/${CMAKE_INSTALL_BINDIR}/tunorra --headless" "Restart=on-failure"
             "WantedBy=default.target")
  string(FIND "${service}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tunorra.service lacks ${line}")
  endif()
endforeach()
find_program(SYSTEMD_ANALYZE systemd-analyze REQUIRED)
# The system manager's checks: a user manager needs a session this test may not have. They cover the syntax and
# that ExecStart names an executable file.
execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify "${unit}" RESULT_VARIABLE valid ERROR_VARIABLE complaints)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "systemd-analyze verify rejects tunorra.service: ${complaints}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
