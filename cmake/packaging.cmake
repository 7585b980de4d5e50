# Installation, desktop integration and the Debian package.
#
#   cmake --install <build> [--prefix /usr]   installs the programs, the desktop entry, the
#                                             icons, the udev rule, the man pages, the bash
#                                             completion, the copyright file and changelog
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

install(FILES ${VEK_PACKAGING_DIR}/70-vekmonitor.rules DESTINATION ${VEK_UDEV_RULES_DIR})

# Man pages (each program appends its page, packaging/<name>.<section>, to VEK_MAN_PAGES
# above) and the changelog are installed compressed with gzip -9n, as Debian wants them:
# without a name or time stamp in the header, so a rebuild gives the same bytes. The
# copyright file is the machine-readable one Debian reads.
find_program(VEK_GZIP gzip REQUIRED)
set(_vek_doc_dir ${CMAKE_BINARY_DIR}/packaging/doc)
set(_vek_docs "")
foreach(_src IN LISTS VEK_MAN_PAGES ITEMS changelog)
    add_custom_command(
        OUTPUT ${_vek_doc_dir}/${_src}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${VEK_PACKAGING_DIR}/${_src} ${_vek_doc_dir}/${_src}
        COMMAND ${VEK_GZIP} -9nf ${_vek_doc_dir}/${_src}
        DEPENDS ${VEK_PACKAGING_DIR}/${_src}
        COMMENT "Compressing ${_src}" VERBATIM)
    list(APPEND _vek_docs ${_vek_doc_dir}/${_src}.gz)
    string(REGEX MATCH "[1-9]$" _section "${_src}")
    if(_src STREQUAL changelog)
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
if(TARGET vekmonitor AND EXISTS ${VEK_LOGO_PNG})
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

The package also holds vekctl, a command-line tool for scripts, and a udev
rule that lets the user at the seat open the switches without root.")
# Existing hidraw nodes get the access the new rule gives once udev has seen them again.
set(_vek_postinst ${CMAKE_BINARY_DIR}/packaging/postinst)
file(WRITE ${_vek_postinst} "#!/bin/sh
set -e
if [ \"$1\" = configure ] && command -v udevadm >/dev/null 2>&1 && [ -d /run/udev ]; then
    udevadm control --reload-rules || true
    udevadm trigger --subsystem-match=hidraw --action=change || true
fi
exit 0
")
file(CHMOD ${_vek_postinst} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_vek_postinst})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
