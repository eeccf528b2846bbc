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
# The user manager's own checks, offline: systemd-analyze needs no running manager for them, only a runtime folder
# to name, which a test run without a login session lacks.
set(runtime "$ENV{XDG_RUNTIME_DIR}")
if(runtime STREQUAL "" OR NOT IS_DIRECTORY "${runtime}")
  set(runtime "${PREFIX}-runtime")
  file(MAKE_DIRECTORY "${runtime}")
endif()
# verify covers the syntax, the directives a user manager accepts, that ExecStart names an executable file and
# that the manual page the unit names is there.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${runtime}" "MANPATH=${PREFIX}/${CMAKE_INSTALL_MANDIR}"
                        "${SYSTEMD_ANALYZE}" verify --user "${unit}"
                RESULT_VARIABLE valid OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
if(NOT valid EQUAL 0 OR NOT complaints STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify --user rejects tunorra.service: ${complaints}")
endif()
# The jukebox runs unattended with a network listener: its sandbox keeps the exposure systemd rates at 7.8 or
# less (the unit without one rates 9.8).
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${runtime}"
                        "${SYSTEMD_ANALYZE}" security --user --offline=true --no-pager "${unit}"
                RESULT_VARIABLE rated OUTPUT_VARIABLE rating ERROR_VARIABLE complaints)
string(REGEX MATCH "Overall exposure level for tunorra\\.service: ([0-9]+\\.[0-9])" level "${rating}")
if(NOT rated EQUAL 0 OR level STREQUAL "")
  message(FATAL_ERROR "systemd-analyze security gave no exposure level for tunorra.service: ${complaints}${rating}")
endif()
if(CMAKE_MATCH_1 GREATER 7.8)
  message(FATAL_ERROR "tunorra.service is exposed at ${CMAKE_MATCH_1}, above 7.8:\n${rating}")
endif()
message(STATUS "tunorra.service exposure level: ${CMAKE_MATCH_1}")
file(REMOVE_RECURSE "${PREFIX}-runtime")
file(REMOVE_RECURSE "${PREFIX}")
