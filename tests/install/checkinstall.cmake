# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch root and looks at it as users of the tree would: the menu
# (desktop entry, icon at every size), AppStream, man, and the package's version records. Every
# fault found is listed before the test fails.

cmake_minimum_required(VERSION 3.21)

set(root ${BUILD_DIR}/installed-tree)
file(REMOVE_RECURSE ${root})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${root}/usr
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${installed})")
endif()
set(usr ${root}/usr)
set(faults)
macro(fault text)
  list(APPEND faults "${text}")
endmacro()

# Only the three programs: a test or benchmark program with an install rule would show here.
file(GLOB programs RELATIVE ${usr}/bin ${usr}/bin/*)
list(SORT programs)
if(NOT programs STREQUAL "trm4821;trm4821-cli;trm4821-sim")
  fault("bin holds [${programs}], not the three programs")
endif()
foreach(program IN LISTS programs)
  if(NOT EXISTS ${usr}/share/man/man1/${program}.1.gz)
    fault("${program} has no manual page")
  endif()
endforeach()

# The menu: the entry's program and icon are installed, the icon at each size is that size.
file(GLOB entries ${usr}/share/applications/*.desktop)
list(LENGTH entries entryCount)
if(NOT entryCount EQUAL 1)
  fault("${entryCount} desktop entries installed, not one")
else()
  execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${entries} OUTPUT_VARIABLE said ERROR_VARIABLE said
                  RESULT_VARIABLE valid)
  if(NOT valid EQUAL 0 OR said)
    fault("desktop-file-validate: ${said}")
  endif()
  file(STRINGS ${entries} exec REGEX "^Exec=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
  if(NOT exec IN_LIST programs)
    fault("the desktop entry starts '${exec}', which is not installed")
  endif()
  file(STRINGS ${entries} icon REGEX "^Icon=")
  string(REGEX REPLACE "^Icon=" "" icon "${icon}")
  set(hicolor ${usr}/share/icons/hicolor)
  if(NOT EXISTS ${hicolor}/scalable/apps/${icon}.svg)
    fault("no scalable icon ${icon}.svg")
  endif()
  # Themes fall back to 48x48 when they have no other size.
  if(NOT EXISTS ${hicolor}/48x48/apps/${icon}.png)
    fault("no 48x48 icon ${icon}.png")
  endif()
  file(GLOB pngs RELATIVE ${hicolor} ${hicolor}/*/apps/${icon}.png)
  foreach(png IN LISTS pngs)
    string(REGEX MATCH "^([0-9]+)x([0-9]+)/" size "${png}")
    set(wanted ${CMAKE_MATCH_1})
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    file(READ ${hicolor}/${png} width OFFSET 16 LIMIT 4 HEX)
    file(READ ${hicolor}/${png} height OFFSET 20 LIMIT 4 HEX)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT width EQUAL wanted OR NOT height EQUAL wanted)
      fault("${png} is ${width}x${height}")
    endif()
  endforeach()
endif()

# AppStream as a software centre reads the tree: the metainfo, and the entry it launches.
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net ${root} OUTPUT_VARIABLE said ERROR_VARIABLE said
                RESULT_VARIABLE valid)
if(NOT valid EQUAL 0)
  fault("appstreamcli validate-tree: ${said}")
endif()

# The publishing service: its unit as systemd reads it (pointed at the program in this tree), and the
# example settings as the program reads them, up to the port, which here names no device.
set(unit ${usr}/lib/systemd/system/trm4821-publish.service)
set(conf ${root}/etc/trm4821/publish.conf)
if(NOT EXISTS ${unit})
  fault("no trm4821-publish.service in usr/lib/systemd/system")
elseif(SYSTEMD_ANALYZE)
  file(READ ${unit} text)
  string(FIND "${text}" "--config /etc/trm4821/publish.conf" runsConf)
  if(runsConf LESS 0)
    fault("trm4821-publish.service does not run publish with /etc/trm4821/publish.conf")
  endif()
  string(REPLACE "ExecStart=/usr/bin/" "ExecStart=${usr}/bin/" text "${text}")
  file(WRITE ${root}/verify/trm4821-publish.service "${text}")
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no ${root}/verify/trm4821-publish.service
                  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE valid)
  if(NOT valid EQUAL 0 OR said)
    fault("systemd-analyze verify trm4821-publish.service: ${said}")
  endif()
endif()
if(NOT EXISTS ${conf})
  fault("no example settings in etc/trm4821/publish.conf")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${root}/config
                          ${usr}/bin/trm4821-cli publish --config ${conf} --port ${root}/no-such-port
                  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
  if(NOT status EQUAL 2 OR NOT said MATCHES "no-such-port\" does not exist")
    fault("publish --config publish.conf: exit ${status}: ${said}")
  endif()
endif()

# The version the package carries, as its records name it.
include(${BUILD_DIR}/CPackConfig.cmake)
file(GLOB metainfo ${usr}/share/metainfo/*.metainfo.xml)
file(READ "${metainfo}" text)
string(REGEX MATCH "<release version=\"([^\"]+)\"" release "${text}")
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  fault("the newest release in the metainfo is '${CMAKE_MATCH_1}', the project is ${CPACK_PACKAGE_VERSION}")
endif()
if(DEFINED CPACK_DEBIAN_PACKAGE_RELEASE)
  file(STRINGS ${SOURCE_DIR}/packaging/changelog top LIMIT_COUNT 1)
  set(debianVersion ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  if(NOT top MATCHES "^trm4821 \\(${debianVersion}\\) ")
    fault("packaging/changelog begins '${top}', the package is ${debianVersion}")
  endif()
endif()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "The installed tree:\n  ${listed}")
endif()
message(STATUS "installed tree in ${root}: ${programs}")
