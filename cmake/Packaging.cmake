# Install rules and Debian packages (CPack). Included last from the top CMakeLists, so every
# deliverable target already exists; a deliverable that is not built (vigil-viewer before its
# folder lands) is left out of the packages. `./dev package` runs it on a release build.
include(GNUInstallDirs)

set(VIGIL_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(VIGIL_PKG_BUILD ${PROJECT_BINARY_DIR}/packaging)
set(VIGIL_APP_ID io.vigil.Station)
set(VIGIL_VIEWER_ID io.vigil.Viewer)
# The library's ABI number: the 1 of libzellnet.so.1 and of the package libzellnet1.
set(ZELLNET_SOVERSION 1)
set(VIGIL_DOC_ROOT ${CMAKE_INSTALL_DATADIR}/doc)
set(VIGIL_MAN1 ${CMAKE_INSTALL_MANDIR}/man1)

set_target_properties(zellnet PROPERTIES SOVERSION ${ZELLNET_SOVERSION}
  VERSION ${ZELLNET_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})

# The rest runs help2man and rsvg-convert on release programs: packaging builds only.
if(NOT VIGIL_PACKAGE)
  return()
endif()

# component -> Debian package name; the viewer only when its target exists.
set(VIGIL_COMPONENTS station lib dev hub)
set(VIGIL_PKG_station vigil)
set(VIGIL_PKG_lib libzellnet${ZELLNET_SOVERSION})
set(VIGIL_PKG_dev libzellnet-dev)
set(VIGIL_PKG_hub vigil-hub)
set(VIGIL_PKG_viewer vigil-viewer)
if(TARGET vigil-viewer)
  list(APPEND VIGIL_COMPONENTS viewer)
endif()

find_program(HELP2MAN help2man)
find_program(RSVG_CONVERT rsvg-convert)
find_program(GZIP gzip REQUIRED)

# A gzip -9n copy (no name or time inside, as Debian wants) of `source` installed to `dest`.
function(vigil_install_gz source dest component)
  get_filename_component(name ${source} NAME)
  set(out ${VIGIL_PKG_BUILD}/gz/${component}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VIGIL_PKG_BUILD}/gz/${component}
    COMMAND ${GZIP} -9nc ${source} > ${out}
    DEPENDS ${source} VERBATIM)
  add_custom_target(vigil_gz_${component}_${name} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${dest} COMPONENT ${component})
endfunction()

# Manual page of a program from its --help (help2man) and packaging/man/PROGRAM.h2m.
function(vigil_manpage target component summary)
  if(NOT HELP2MAN)
    message(STATUS "help2man not found: no manual page for ${target}")
    return()
  endif()
  set(page ${VIGIL_PKG_BUILD}/man/${target}.1)
  set(include ${VIGIL_PACKAGING}/man/${target}.h2m)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VIGIL_PKG_BUILD}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --section=1 --name=${summary}
            --version-string=${PROJECT_VERSION} --include=${include} --output=${page}
            $<TARGET_FILE:${target}>
    DEPENDS ${target} ${include} VERBATIM)
  vigil_install_gz(${page} ${VIGIL_MAN1} ${component})
endfunction()

# Debian's changelog and copyright for every package, and the lintian overrides it may have.
function(vigil_package_docs component)
  set(package ${VIGIL_PKG_${component}})
  install(FILES ${VIGIL_PACKAGING}/copyright DESTINATION ${VIGIL_DOC_ROOT}/${package} COMPONENT ${component})
  vigil_install_gz(${VIGIL_PKG_BUILD}/changelog ${VIGIL_DOC_ROOT}/${package} ${component})
  if(EXISTS ${VIGIL_PACKAGING}/lintian/${package})
    install(FILES ${VIGIL_PACKAGING}/lintian/${package}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  endif()
endfunction()

# hicolor icons of an application: the SVG and PNG renderings of it.
function(vigil_icons svg id component)
  install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${id}.svg COMPONENT ${component})
  if(NOT RSVG_CONVERT)
    message(STATUS "rsvg-convert not found: SVG icons only")
    return()
  endif()
  set(pngs)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${VIGIL_PKG_BUILD}/icons/${size}x${size}/${id}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VIGIL_PKG_BUILD}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio --output=${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      COMPONENT ${component})
  endforeach()
  add_custom_target(vigil_icons_${id} ALL DEPENDS ${pngs})
endfunction()

# A desktop application: desktop entry, AppStream metainfo (with this version) and icons.
function(vigil_desktop_app id svg component)
  install(FILES ${VIGIL_PACKAGING}/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT ${component})
  string(TIMESTAMP VIGIL_RELEASE_DATE "%Y-%m-%d" UTC)
  configure_file(${VIGIL_PACKAGING}/${id}.metainfo.xml.in ${VIGIL_PKG_BUILD}/${id}.metainfo.xml @ONLY)
  install(FILES ${VIGIL_PKG_BUILD}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
    COMPONENT ${component})
  vigil_icons(${svg} ${id} ${component})
endfunction()

set(VIGIL_MAINTAINER "Vigil developers <vigil@example.org>" CACHE STRING "Maintainer field of the Debian packages")
string(TIMESTAMP VIGIL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${VIGIL_PACKAGING}/changelog.in ${VIGIL_PKG_BUILD}/changelog @ONLY)

# The station: program, its sound and manual as data files, desktop integration.
install(TARGETS vigil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT station)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/WAV ${PROJECT_SOURCE_DIR}/help
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vigil COMPONENT station)
vigil_desktop_app(${VIGIL_APP_ID} ${PROJECT_SOURCE_DIR}/app/icons/station.svg station)
vigil_manpage(vigil station "video-surveillance station")

# The library, and what programs built against it need.
install(TARGETS zellnet
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/zellnet/include/zellnet.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
configure_file(${VIGIL_PACKAGING}/zellnet.pc.in ${VIGIL_PKG_BUILD}/zellnet.pc @ONLY)
install(FILES ${VIGIL_PKG_BUILD}/zellnet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The hub and its service unit, with zellnet-cat to try links through it.
install(TARGETS vigil-hub zellnet-cat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hub)
# Debian 12 keeps system units below /lib (its systemd says where).
pkg_get_variable(VIGIL_UNIT_DIR systemd systemdsystemunitdir)
if(NOT VIGIL_UNIT_DIR)
  set(VIGIL_UNIT_DIR /lib/systemd/system)
endif()
configure_file(${VIGIL_PACKAGING}/hub/vigil-hub.service.in ${VIGIL_PKG_BUILD}/vigil-hub.service @ONLY)
install(FILES ${VIGIL_PKG_BUILD}/vigil-hub.service DESTINATION ${VIGIL_UNIT_DIR} COMPONENT hub)
vigil_manpage(vigil-hub hub "traversal server, relay and account service for Vigil stations and viewers")
vigil_manpage(zellnet-cat hub "peer-to-peer zellnet link from the command line")

if(TARGET vigil-viewer)
  install(TARGETS vigil-viewer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT viewer)
  set(viewer_svg ${PROJECT_SOURCE_DIR}/viewer/icons/viewer.svg)
  if(NOT EXISTS ${viewer_svg})
    set(viewer_svg ${PROJECT_SOURCE_DIR}/app/icons/station.svg)
  endif()
  vigil_desktop_app(${VIGIL_VIEWER_ID} ${viewer_svg} viewer)
  vigil_manpage(vigil-viewer viewer "remote viewer of Vigil stations")
endif()

foreach(component ${VIGIL_COMPONENTS})
  vigil_package_docs(${component})
endforeach()

# --- CPack: one Debian package per component -------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vigil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vigil developers")
set(CPACK_PACKAGE_CONTACT "${VIGIL_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_COMPONENTS_ALL ${VIGIL_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libzellnet.so.1 in a tree that also holds the shlibs line of its
# package, so every program linking it depends on libzellnet1 (>= this version) by itself.
set(VIGIL_SHLIBS_ROOT ${VIGIL_PKG_BUILD}/shlibs-root)
file(MAKE_DIRECTORY ${VIGIL_SHLIBS_ROOT}/DEBIAN ${VIGIL_SHLIBS_ROOT}/${CMAKE_INSTALL_LIBDIR})
file(WRITE ${VIGIL_SHLIBS_ROOT}/DEBIAN/shlibs
  "libzellnet ${ZELLNET_SOVERSION} ${VIGIL_PKG_lib} (>= ${PROJECT_VERSION})\n")
add_custom_target(vigil_shlibs_root ALL
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_SONAME_FILE:zellnet> ${VIGIL_SHLIBS_ROOT}/${CMAKE_INSTALL_LIBDIR}/
  DEPENDS zellnet VERBATIM)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VIGIL_SHLIBS_ROOT}/${CMAKE_INSTALL_LIBDIR})

foreach(component ${VIGIL_COMPONENTS})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${VIGIL_PKG_${component}})
endforeach()

set(CPACK_DEBIAN_STATION_PACKAGE_SECTION video)
# Loaded at run time, so shlibdeps cannot see them: the SVG icon plugins.
set(CPACK_DEBIAN_STATION_PACKAGE_DEPENDS "libqt6svg6")
# Every text of the station is Chinese: a desktop set up for another language needs the font.
set(CPACK_DEBIAN_STATION_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_COMPONENT_STATION_DESCRIPTION "video-surveillance station for the desktop
Vigil shows up to nine cameras live, records them into AVI files and watches
them with a motion detector that raises alarms: a sound, pictures, e-mail and
FTP upload. Remote viewers reach it directly or through a Vigil hub.")

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The shlibs line for programs linking the library; ldconfig runs through dpkg's trigger
# (packaging/lib/triggers), the scripts beside it only keep CPack from calling ldconfig itself.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
  ${VIGIL_PACKAGING}/lib/triggers ${VIGIL_PACKAGING}/lib/postinst ${VIGIL_PACKAGING}/lib/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION "peer-to-peer UDP links through NAT routers (library)
zellnet sets up links between programs behind NAT routers with the help of a
traversal server (vigil-hub): hole punching, else a relay through the server,
and a reliable data channel over UDP.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VIGIL_PKG_lib} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "peer-to-peer UDP links through NAT routers (development files)
zellnet sets up links between programs behind NAT routers with the help of a
traversal server. This package holds the C header zellnet.h, the link to the
library and its pkg-config file (pkg-config zellnet).")

set(CPACK_DEBIAN_HUB_PACKAGE_SECTION net)
set(CPACK_COMPONENT_HUB_DESCRIPTION "traversal server and relay for Vigil stations and viewers
vigil-hub lets Vigil stations and viewers behind NAT routers find each other
(UDP port 9601) and relays their links when hole punching fails. It runs as
the systemd service vigil-hub.service under a dynamic user. The package also
holds zellnet-cat, which tries a link through a hub from the command line.")
set(CPACK_DEBIAN_HUB_PACKAGE_CONTROL_EXTRA
  ${VIGIL_PACKAGING}/hub/postinst ${VIGIL_PACKAGING}/hub/prerm ${VIGIL_PACKAGING}/hub/postrm)
set(CPACK_DEBIAN_HUB_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION video)
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_VIEWER_PACKAGE_RECOMMENDS "${CPACK_DEBIAN_STATION_PACKAGE_RECOMMENDS}")
set(CPACK_COMPONENT_VIEWER_DESCRIPTION "remote viewer of Vigil stations
vigil-viewer watches the cameras of Vigil stations from afar, directly over
TCP or through a Vigil hub when the station sits behind a NAT router.")

include(CPack)
