# What `cmake --install` places, and the Debian packages CPack makes of it
# (scripts/package). The layout (FHS, prefix /usr):
#
#   bin/vekupdate                          the command-line tool
#   lib/vekupdatetool/                     the private shared libraries, the launcher
#                                          VekUpdateTool (a link to vekupdate), the
#                                          installer service and its database module
#   share/vekupdatetool/*.lang              the language modules (text)
#   share/man/man1/vekupdate*.1.gz         generated from the command-line help
#   share/doc/<package>/                   README, the packaging notes, copyright
#   /lib/systemd/system/                   the installer service; a timer that runs
#                                          one update pass
#   bin/<tray program>, share/applications, the tray application with its entry,
#   share/icons, /etc/xdg/autostart        icon and autostart, once its target exists
#
# Components, one package each: "tool" (vekupdatetool: the command-line tool
# with the engine and its libraries), "service" (vekupdatetool-service), "tray"
# (vekupdatetool-tray). Installed programs find their libraries and each
# other relative to themselves: RUNPATH is $ORIGIN-based only, so no build
# folder remains in what is installed (scripts/check_packages checks it).

set(VEK_FULL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(VEK_FULL_PRIVATEDIR "${CMAKE_INSTALL_PREFIX}/${VEK_INSTALL_PRIVATEDIR}")

# Debian keeps units in /lib/systemd/system (lintian refuses them in /usr/lib
# on bookworm); other prefixes keep them below the prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(vek_default_unitdir "/lib/systemd/system")
else()
  set(vek_default_unitdir "lib/systemd/system")
endif()
set(VEK_SYSTEMD_UNITDIR "${vek_default_unitdir}" CACHE STRING "Where the systemd units are installed")
option(VEK_MAN_PAGES "Generate the manual pages from the command-line help (needs help2man)" OFF)
# The tray application, when a target of that name exists: the launcher.
set(VEK_TRAY_TARGET "VekUpdateTool" CACHE STRING "The tray application's target")
set(VEK_PACKAGE_MAINTAINER "VekUpdateTool maintainers <maintainers@vekupdatetool.example.com>"
    CACHE STRING "Maintainer field of the Debian packages")

set(vek_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(vek_generated ${CMAKE_BINARY_DIR}/packaging)

# --- programs and libraries -------------------------------------------------

install(TARGETS vekupdate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(TARGETS VekPlatform VekFileProgressInterface VekUpdateLibrary VekUpdateToolModel VekHTTPAccess VekFTPAccess
        LIBRARY DESTINATION ${VEK_INSTALL_PRIVATEDIR} COMPONENT tool NAMELINK_SKIP)
install(FILES ${VEK_LANGUAGE_MODULES} DESTINATION ${VEK_INSTALL_DATADIR} COMPONENT tool)
# The libraries and the service lie beside each other.
set_target_properties(VekPlatform VekFileProgressInterface VekUpdateLibrary VekUpdateToolModel VekHTTPAccess
                      VekFTPAccess VEKDatabaseDll VekUpdatetoolService PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS VekUpdatetoolService RUNTIME DESTINATION ${VEK_INSTALL_PRIVATEDIR} COMPONENT service)
install(TARGETS VEKDatabaseDll LIBRARY DESTINATION ${VEK_INSTALL_PRIVATEDIR} COMPONENT service NAMELINK_SKIP)

# The launcher names the tool (registry key, folders): a link to the
# command-line tool in the private folder, so the tool finds it on machines
# without the tray application too.
file(RELATIVE_PATH vek_private_to_bin "/x/${VEK_INSTALL_PRIVATEDIR}" "/x/${CMAKE_INSTALL_BINDIR}/vekupdate")
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VEK_INSTALL_PRIVATEDIR}\")
  file(MAKE_DIRECTORY \"\${dir}\")
  file(CREATE_LINK \"${vek_private_to_bin}\" \"\${dir}/VekUpdateTool\" SYMBOLIC)"
  COMPONENT tool)

# The tray application, once its target exists: a program for users in
# <prefix>/bin, with its desktop entry, icon and autostart entry.
if(TARGET ${VEK_TRAY_TARGET})
  install(TARGETS ${VEK_TRAY_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tray)
  if(TARGET VekUpdateToolDLL)
    install(TARGETS VekUpdateToolDLL LIBRARY DESTINATION ${VEK_INSTALL_PRIVATEDIR} COMPONENT tray NAMELINK_SKIP)
    set_target_properties(VekUpdateToolDLL PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  set(VEK_TRAY_PROGRAM "${VEK_FULL_BINDIR}/$<TARGET_FILE_NAME:${VEK_TRAY_TARGET}>")
  configure_file(${vek_packaging}/desktop/vekupdatetool.desktop.in ${vek_generated}/vekupdatetool.desktop.in @ONLY)
  configure_file(${vek_packaging}/desktop/vekupdatetool-autostart.desktop.in
                 ${vek_generated}/autostart/vekupdatetool.desktop.in @ONLY)
  file(GENERATE OUTPUT ${vek_generated}/vekupdatetool.desktop INPUT ${vek_generated}/vekupdatetool.desktop.in)
  file(GENERATE OUTPUT ${vek_generated}/autostart/vekupdatetool.desktop
       INPUT ${vek_generated}/autostart/vekupdatetool.desktop.in)
  install(FILES ${vek_generated}/vekupdatetool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT tray)
  install(FILES ${vek_packaging}/desktop/vekupdatetool.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tray)
  install(FILES ${vek_generated}/autostart/vekupdatetool.desktop DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart
          COMPONENT tray)
  set(VEK_HAVE_TRAY ON)
else()
  set(VEK_HAVE_TRAY OFF)
endif()
# For scripts/package, which builds only what the packages hold.
set(VEK_HAVE_TRAY ${VEK_HAVE_TRAY} CACHE INTERNAL "a tray application target exists")

# --- systemd units ------------------------------------------------------------

configure_file(${vek_packaging}/systemd/VekUpdatetoolService.service.in
               ${vek_generated}/systemd/VekUpdatetoolService.service @ONLY)
configure_file(${vek_packaging}/systemd/vekupdatetool-update.service.in
               ${vek_generated}/systemd/vekupdatetool-update.service @ONLY)
install(FILES ${vek_generated}/systemd/VekUpdatetoolService.service DESTINATION ${VEK_SYSTEMD_UNITDIR}
        COMPONENT service)
install(FILES ${vek_generated}/systemd/vekupdatetool-update.service ${vek_packaging}/systemd/vekupdatetool-update.timer
        DESTINATION ${VEK_SYSTEMD_UNITDIR} COMPONENT tool)

# --- documentation ------------------------------------------------------------

set(vek_doc_packages tool vekupdatetool service vekupdatetool-service)
if(VEK_HAVE_TRAY)
  list(APPEND vek_doc_packages tray vekupdatetool-tray)
endif()
string(TIMESTAMP vek_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${vek_generated}/changelog
  "vekupdatetool (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${VEK_PACKAGE_MAINTAINER}  ${vek_changelog_date}\n")
execute_process(COMMAND gzip -9nf ${vek_generated}/changelog)
while(vek_doc_packages)
  list(POP_FRONT vek_doc_packages component package)
  install(FILES ${vek_packaging}/debian/copyright ${vek_generated}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vekupdatetool COMPONENT tool)
if(EXISTS ${CMAKE_SOURCE_DIR}/docs)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vekupdatetool
          COMPONENT tool FILES_MATCHING PATTERN "*.md")
endif()

# --- manual pages -------------------------------------------------------------

if(VEK_MAN_PAGES)
  find_program(VEK_HELP2MAN help2man REQUIRED)
  add_custom_command(OUTPUT ${vek_generated}/man/stamp
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:vekupdate> -DHELP2MAN=${VEK_HELP2MAN}
            -DOUT=${vek_generated}/man -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/VekManPages.cmake
    DEPENDS vekupdate ${CMAKE_SOURCE_DIR}/cmake/VekManPages.cmake
    COMMENT "Manual pages from the command-line help")
  add_custom_target(VekManPages ALL DEPENDS ${vek_generated}/man/stamp)
  install(DIRECTORY ${vek_generated}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool
          FILES_MATCHING PATTERN "*.1.gz")
endif()

# --- Debian packages (scripts/package) ------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vekupdatetool)
set(CPACK_PACKAGE_VENDOR "Varnholt")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "${VEK_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool service)
if(VEK_HAVE_TRAY)
  list(APPEND CPACK_COMPONENTS_ALL tray)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our private libraries: dpkg-shlibdeps finds them here and asks no package
# for them; the packages that need them name the tool package instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vekupdatetool)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
# libcurl is opened when a transfer first needs it (transfer_interface/
# VekCurlLoader.cpp), so dpkg-shlibdeps does not see it: named here.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "keeps a vendor's products up to date (command-line tool)
VekUpdateTool reads the vendor's encrypted update manifests from a
distribution folder, a removable drive, an FTP or HTTP update server or a
storage web service, downloads and verifies the installers and runs them.

This package holds the command-line tool vekupdate with the update engine,
its libraries and language modules, and a systemd timer that runs one
update pass every four hours on machines without a desktop (not enabled).")
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME vekupdatetool-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "vekupdatetool (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
  "installer service of the update tool VekUpdateTool
A systemd service that runs installers as root for local clients when the
installer carries a valid signature by an allowed signer.

The service is installed but not enabled: put the CA file and the allowed
signers in place first (see the documentation of vekupdatetool).")
set(CPACK_DEBIAN_TRAY_PACKAGE_NAME vekupdatetool-tray)
set(CPACK_DEBIAN_TRAY_PACKAGE_DEPENDS "vekupdatetool (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TRAY_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TRAY_DESCRIPTION
  "tray application of the update tool VekUpdateTool
The desktop side of VekUpdateTool: a tray icon that checks for updates in
the background and the settings dialogs. Started with the desktop session.")

# Maintainer scripts: systemd learns about the units; none is enabled or
# started on a first installation.
foreach(component_units "TOOL;vekupdatetool;vekupdatetool-update.timer"
                        "SERVICE;vekupdatetool-service;VekUpdatetoolService.service")
  list(GET component_units 0 component)
  list(GET component_units 1 VEK_DOC_PACKAGE)
  list(GET component_units 2 VEK_UNITS)
  set(scripts)
  foreach(script postinst prerm postrm)
    configure_file(${vek_packaging}/debian/${script}.in ${vek_generated}/debian/${component}/${script} @ONLY)
    file(CHMOD ${vek_generated}/debian/${component}/${script}
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND scripts ${vek_generated}/debian/${component}/${script})
  endforeach()
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${scripts})
endforeach()
if(VEK_HAVE_TRAY)
  file(WRITE ${vek_generated}/debian/TRAY/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/vekupdatetool.desktop\n")
  # The single-instance lock file of the tool "VekUpdateTool" (the tray
  # program's name), made once for every user.
  set(VEK_TRAY_LOCK "VekUpdateTool.instance.lock")
  configure_file(${vek_packaging}/debian/tray-postinst.in ${vek_generated}/debian/TRAY/postinst @ONLY)
  file(CHMOD ${vek_generated}/debian/TRAY/postinst
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_TRAY_PACKAGE_CONTROL_EXTRA ${vek_generated}/debian/TRAY/conffiles ${vek_generated}/debian/TRAY/postinst)
endif()

include(CPack)
