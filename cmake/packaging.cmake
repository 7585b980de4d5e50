# Installation, desktop integration and the Debian package.
#
#   cmake --install <build> [--prefix /usr]   installs the programs, the desktop entry, the
#                                             icons, the udev rule, the man pages, the bash
#                                             completion, the copyright file and changelog,
#                                             and the MQTT bridge's systemd unit and settings
#                                             template
#   cd <build> && cpack -G DEB                builds vekmonitor_<version>_<arch>.deb
include(GNUInstallDirs)

set(VEK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VEK_MAN_PAGES "")
# udev(7) reads rules from /lib/udev/rules.d (/usr/lib/udev/rules.d is the same folder on a
# merged-/usr system), /usr/local/lib/udev/rules.d, /run/udev/rules.d and /etc/udev/rules.d,
# so the default prefixes /usr and /usr/local both work; another prefix needs this folder
# set (or the rule copied to /etc/udev/rules.d).
set(VEK_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Folder (relative to the install prefix, or absolute) for the udev rule")
# systemd reads /lib/systemd/system and /usr/lib/systemd/system (the same folder on a
# merged-/usr system); the unit is installed, not enabled.
set(VEK_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder (relative to the install prefix, or absolute) for the vek2mqtt systemd unit")

if(TARGET vekmonitor)
    install(TARGETS vekmonitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${VEK_PACKAGING_DIR}/vekmonitor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    list(APPEND VEK_MAN_PAGES vekmonitor.1)
endif()
if(TARGET vekctl)
    install(TARGETS vekctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND VEK_MAN_PAGES vekctl.1)
    install(FILES ${VEK_PACKAGING_DIR}/vekctl.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vekctl)
endif()
if(TARGET vek2mqtt)
    install(TARGETS vek2mqtt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND VEK_MAN_PAGES vek2mqtt.1)
    install(FILES ${VEK_PACKAGING_DIR}/vek2mqtt.service DESTINATION ${VEK_SYSTEMD_UNIT_DIR})
    # The template of the service's settings file (every [MQTT] key commented out); the
    # package's postinst copies it to /etc/vekmonitor/vekmonitor.conf when that is missing.
    install(FILES ${VEK_PACKAGING_DIR}/vekmonitor.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/vekmonitor)
endif()

install(FILES ${VEK_PACKAGING_DIR}/70-vekmonitor.rules DESTINATION ${VEK_UDEV_RULES_DIR})

# Man pages (each program appends its page, packaging/<name>.<section>, to VEK_MAN_PAGES
# above) and the changelog are installed compressed with gzip -9n, as Debian wants them:
# without a name or time stamp in the header, so a rebuild gives the same bytes. The
# copyright file is the machine-readable one Debian reads.
find_program(VEK_GZIP gzip REQUIRED)
set(_vek_doc_dir ${CMAKE_BINARY_DIR}/packaging/doc)
set(_vek_docs "")
# The request protocol's page goes with the bridge and vekctl (compressed too, as documents
# over 4 kB are); its example access list stays plain, to be copied.
set(_vek_extra_docs "")
if(TARGET vek2mqtt)
    list(APPEND _vek_extra_docs remote-protocol.md)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/mosquitto-roles.acl DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
foreach(_src IN LISTS VEK_MAN_PAGES _vek_extra_docs ITEMS changelog)
    set(_from ${VEK_PACKAGING_DIR}/${_src})
    if(_src IN_LIST _vek_extra_docs)
        set(_from ${PROJECT_SOURCE_DIR}/docs/${_src})
    endif()
    add_custom_command(
        OUTPUT ${_vek_doc_dir}/${_src}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${_from} ${_vek_doc_dir}/${_src}
        COMMAND ${VEK_GZIP} -9nf ${_vek_doc_dir}/${_src}
        DEPENDS ${_from}
        COMMENT "Compressing ${_src}" VERBATIM)
    list(APPEND _vek_docs ${_vek_doc_dir}/${_src}.gz)
    string(REGEX MATCH "[1-9]$" _section "${_src}")
    if(_src STREQUAL changelog OR _src IN_LIST _vek_extra_docs)
        install(FILES ${_vek_doc_dir}/${_src}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
    else()
        install(FILES ${_vek_doc_dir}/${_src}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
    endif()
endforeach()
add_custom_target(vek_docs ALL DEPENDS ${_vek_docs})
install(FILES ${VEK_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Application icons: the About box logo scaled to 48, 128 and 256 pixels at build time by a
# small tool on the toolkit's image code (the windowed program needs the toolkit anyway).
set(VEK_ICON_SIZES 48 128 256)
set(VEK_LOGO_PNG ${PROJECT_SOURCE_DIR}/src/dialogs/logo/vek_logo.png)
if(TARGET vekmonitor)
    add_executable(vek_make_icons ${VEK_PACKAGING_DIR}/make_icons.cpp)
    target_link_libraries(vek_make_icons PRIVATE ${wxWidgets_LIBRARIES})
    set(_icon_dir ${CMAKE_BINARY_DIR}/icons)
    set(_icons "")
    foreach(_n IN LISTS VEK_ICON_SIZES)
        list(APPEND _icons ${_icon_dir}/${_n}x${_n}/vekmonitor.png)
    endforeach()
    add_custom_command(
        OUTPUT ${_icons}
        # The tool only runs at build time: leak reports of a sanitized build do not matter.
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                $<TARGET_FILE:vek_make_icons> ${VEK_LOGO_PNG} ${_icon_dir} ${VEK_ICON_SIZES}
        DEPENDS vek_make_icons ${VEK_LOGO_PNG}
        COMMENT "Scaling the logo to the application icons")
    add_custom_target(vek_icons ALL DEPENDS ${_icons})
    foreach(_n IN LISTS VEK_ICON_SIZES)
        install(FILES ${_icon_dir}/${_n}x${_n}/vekmonitor.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_n}x${_n}/apps)
    endforeach()
endif()

# ---- Debian package --------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vekmonitor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VEK Monitor developers")
set(CPACK_PACKAGE_CONTACT "VEK Monitor developers <vekmonitor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitor and control panel for VEK0xx managed electric switches")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME vekmonitor)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary first and indents the rest; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"VEK Monitor finds the VEK0xx USB switches connected to the machine and shows,
per device, its relay outputs as toggles and its input lines with their
counters. From there it names devices and lines, resets counters and tunes a
device's configuration, reaction registers and Id.

The package also holds vekctl, a command-line tool for scripts; vek2mqtt,
a bridge that puts every switch on an MQTT broker and into Home Assistant,
with a systemd unit (not enabled) that runs it as the system user vek2mqtt;
and a udev rule that lets the user at the seat, and the group plugdev, open
the switches without root.")
# The postinst creates the bridge's system user with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mosquitto, mosquitto-clients")
# The postinst creates the system user of the vek2mqtt service (in the group plugdev, which
# the udev rule lets open the switches; the user stays when the package is removed, as
# Debian keeps system users), tells systemd about the unit without enabling it, and has
# udev apply the new rule to the hidraw nodes that exist.
set(_vek_postinst ${CMAKE_BINARY_DIR}/packaging/postinst)
file(WRITE ${_vek_postinst} "#!/bin/sh
set -e
if [ \"$1\" = configure ]; then
    getent group plugdev >/dev/null || addgroup --quiet --system plugdev
    if ! getent passwd vek2mqtt >/dev/null; then
        adduser --quiet --system --group --no-create-home --home /nonexistent \\
            --gecos 'VEK Monitor MQTT bridge' vek2mqtt
    fi
    adduser --quiet vek2mqtt plugdev
    # The service's settings file: the template, the first time; the administrator's after.
    if [ ! -e /etc/vekmonitor/vekmonitor.conf ]; then
        mkdir -p /etc/vekmonitor
        cp /usr/share/vekmonitor/vekmonitor.conf /etc/vekmonitor/vekmonitor.conf
        chmod 644 /etc/vekmonitor/vekmonitor.conf
    fi
    if [ -d /run/systemd/system ]; then
        systemctl --system daemon-reload >/dev/null || true
        # A running bridge picks up the new program.
        if command -v deb-systemd-invoke >/dev/null 2>&1; then
            deb-systemd-invoke try-restart vek2mqtt.service >/dev/null || true
        fi
    fi
fi
if [ \"$1\" = configure ] && command -v udevadm >/dev/null 2>&1 && [ -d /run/udev ]; then
    udevadm control --reload-rules || true
    udevadm trigger --subsystem-match=hidraw --action=change || true
fi
exit 0
")
# The bridge stops before its program goes away.
set(_vek_prerm ${CMAKE_BINARY_DIR}/packaging/prerm)
file(WRITE ${_vek_prerm} "#!/bin/sh
set -e
if [ \"$1\" = remove ] && [ -d /run/systemd/system ] && command -v deb-systemd-invoke >/dev/null 2>&1; then
    deb-systemd-invoke stop vek2mqtt.service >/dev/null || true
fi
exit 0
")
# Purging removes what the package and its documentation put in /etc/vekmonitor: the
# service's settings file (made by the postinst), the broker's password file (the README and
# vek2mqtt(1) have the administrator make it there, and a password must not outlive the
# package that used it), and what the settings writer leaves beside its file (a temporary
# file of a write that was cut off, a file kept aside as unreadable). Any other file stays,
# and so does the folder then, with a line that says so. Purging also removes the service's
# state folder (/var/lib/vek2mqtt: where it last published). "remove" keeps them all.
set(_vek_postrm ${CMAKE_BINARY_DIR}/packaging/postrm)
file(WRITE ${_vek_postrm} "#!/bin/sh
set -e
if [ \"$1\" = purge ]; then
    rm -rf /var/lib/vek2mqtt
fi
if [ \"$1\" = purge ] && [ -d /etc/vekmonitor ]; then
    rm -f /etc/vekmonitor/vekmonitor.conf /etc/vekmonitor/mqtt-password \\
        /etc/vekmonitor/vekmonitor.conf.tmp-[0-9]* /etc/vekmonitor/vekmonitor.conf.unreadable-[0-9]*
    if ! rmdir /etc/vekmonitor 2>/dev/null; then
        echo \"vekmonitor: /etc/vekmonitor is kept: it holds files the package did not put there\"
    fi
fi
if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload >/dev/null || true
fi
exit 0
")
foreach(_script ${_vek_postinst} ${_vek_prerm} ${_vek_postrm})
    file(CHMOD ${_script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_vek_postinst} ${_vek_prerm} ${_vek_postrm})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
