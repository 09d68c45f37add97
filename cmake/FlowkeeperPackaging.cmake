# Install rules and the Debian packages made by `cpack -G DEB` in the build folder:
#   flowkeeper        the service, its systemd unit, its settings file in /etc/flowkeeper and
#                     Prometheus alerting rules with an example configuration, and a Grafana
#                     dashboard over them
#   flowlens          the desktop viewer
#   flowkeeper-tools  the router simulator (for trying the service without a router)
# Dependencies come from dpkg-shlibdeps; the version is the project's.

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${CMAKE_BINARY_DIR}/packaging)

# Every package carries the copyright file, the changelog and its program's manual page,
# compressed as Debian requires.
configure_file(${packaging}/changelog.in ${generated}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${generated}/changelog OUTPUT_FILE ${generated}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
# Manual pages too: flowkeeper_package_docs(COMPONENT PACKAGE PAGE SECTION).
function(flowkeeper_package_docs component package page section)
  install(FILES ${packaging}/copyright ${generated}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
  execute_process(COMMAND gzip -9nc ${packaging}/${page}.${section} OUTPUT_FILE ${generated}/${page}.${section}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${generated}/${page}.${section}.gz DESTINATION share/man/man${section} COMPONENT ${component})
endfunction()

install(TARGETS flowkeeper RUNTIME DESTINATION sbin COMPONENT service)
install(FILES ${generated}/flowkeeper.service DESTINATION /lib/systemd/system COMPONENT service)
install(FILES ${packaging}/Flowkeeper.ini DESTINATION /etc/flowkeeper COMPONENT service
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES ${packaging}/logrotate DESTINATION /etc/logrotate.d RENAME flowkeeper COMPONENT service)
flowkeeper_package_docs(service flowkeeper flowkeeper 8)
install(FILES ${packaging}/prometheus/flowkeeper-alerts.yml ${packaging}/prometheus/prometheus.yml
        DESTINATION share/flowkeeper/prometheus COMPONENT service)
install(FILES ${packaging}/grafana/flowkeeper.json DESTINATION share/flowkeeper/grafana COMPONENT service)

install(TARGETS routersim RUNTIME DESTINATION bin COMPONENT tools)
flowkeeper_package_docs(tools flowkeeper-tools routersim 1)

if(FLOWKEEPER_BUILD_VIEWER)
  install(TARGETS flowlens RUNTIME DESTINATION bin COMPONENT viewer)
  install(FILES ${packaging}/flowlens.desktop DESTINATION share/applications COMPONENT viewer)
  install(FILES ${packaging}/Zarudez.ini DESTINATION share/doc/flowlens/examples COMPONENT viewer)
  flowkeeper_package_docs(viewer flowlens flowlens 1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flowkeeper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Flowkeeper developers")
set(CPACK_PACKAGE_CONTACT "Flowkeeper developers <flowkeeper@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME flowkeeper)
# procps gives the unit's /bin/kill for systemctl reload.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser, procps")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${packaging}/postinst ${packaging}/prerm ${packaging}/postrm ${packaging}/conffiles)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "per-host traffic of a network, read from a MikroTik router
Flowkeeper reads a MikroTik router's traffic every second, as NetFlow/IPFIX
flows from Traffic Flow (RouterOS v7) or from the IP-accounting table of
RouterOS v6, keeps per-host traffic totals and speeds and serves them as
small HTTP pages, JSON, Prometheus metrics and a live browser view.
It runs as a confined systemd service under its own system account.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME flowkeeper-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "router simulator for trying out Flowkeeper
routersim serves a simulated router's accounting table on 127.0.0.1, or
sends its flows, so that Flowkeeper and Flowlens can be tried without a
router.")

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME flowlens)
set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION x11)
# Qt loads its window-system plugins at run time; dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_VIEWER_DESCRIPTION "desktop viewer of Flowkeeper's per-host traffic
Flowlens shows a Flowkeeper service's hosts in a grid and the busiest hosts'
download and upload speeds as stacked charts, refreshed every second.")

include(CPack)
