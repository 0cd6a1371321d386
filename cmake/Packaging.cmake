# Install rules for both tools and their Debian packages (`cpack -G DEB` in the
# build directory makes sockbench_<version>_<arch>.deb and
# libtolvex_<version>_<arch>.deb). Each install rule belongs to the component
# of the package that holds the file.
set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(tolvex_share ${CMAKE_INSTALL_DATADIR}/libtolvex)

# --- sockbench: the program, its desktop entry and icon, its documents.
if(TARGET sockbench)
    install(TARGETS sockbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sockbench)
    install(FILES ${packaging_dir}/sockbench.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT sockbench)
    install(FILES ${packaging_dir}/sockbench.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT sockbench)

    # Bitmaps of the icon for desktops and menus that do not draw SVG.
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    set(icon_sizes 16 24 32 48 64 128 256)
    set(icon_files "")
    foreach(size IN LISTS icon_sizes)
        set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/sockbench.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
            COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png}
                    ${packaging_dir}/sockbench.svg
            DEPENDS ${packaging_dir}/sockbench.svg
            COMMENT "Drawing the ${size}x${size} sockbench icon")
        list(APPEND icon_files ${png})
        install(FILES ${png}
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                COMPONENT sockbench)
    endforeach()
    add_custom_target(sockbench_icons ALL DEPENDS ${icon_files})

    # The front page, the user guide with its pictures and the figures it links
    # to, laid out as in the repository so that their links hold.
    set(sockbench_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/sockbench)
    install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${sockbench_doc} COMPONENT sockbench)
    file(GLOB sockbench_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/sockbench-*.png)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/sockbench-guide.md ${CMAKE_SOURCE_DIR}/docs/figures.md
                  ${sockbench_pictures}
            DESTINATION ${sockbench_doc}/docs COMPONENT sockbench)
endif()

# --- libtolvex: the component, the PLC-side declarations and examples, the
# runtime stand-in (library and headers) and its echo demo.
install(TARGETS Tolvex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtolvex)
install(TARGETS tolvex_echo_demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libtolvex)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/libTolvex/plc/
        DESTINATION ${tolvex_share}/plc COMPONENT libtolvex)
install(TARGETS tolvex_standin ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtolvex)
# A stripped install (cmake --install --strip, and the packages) drops the
# archive's debug information; its symbols stay, for linking.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tolvex_standin>\")
    endif()" COMPONENT libtolvex)
install(FILES ${CMAKE_SOURCE_DIR}/libTolvex/standin/block_entry.h
              ${CMAKE_SOURCE_DIR}/libTolvex/standin/component_library.h
              ${CMAKE_SOURCE_DIR}/libTolvex/standin/instance_memory.h
              ${CMAKE_SOURCE_DIR}/libTolvex/standin/plc_task.h
              ${CMAKE_SOURCE_DIR}/libTolvex/standin/runtime.h
              ${CMAKE_SOURCE_DIR}/libTolvex/standin/runtime_abi.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvex/standin COMPONENT libtolvex)
install(FILES ${CMAKE_SOURCE_DIR}/libTolvex/records/fbrecords.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvex COMPONENT libtolvex)
install(FILES ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtolvex COMPONENT libtolvex)

# --- The packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sockbench-and-libtolvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The sockbench and libTolvex developers")
set(CPACK_PACKAGE_CONTACT "The sockbench and libTolvex developers <maintainers@sockbench.invalid>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libtolvex)
if(TARGET sockbench)
    list(APPEND CPACK_COMPONENTS_ALL sockbench)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries each program links (Qt, the C++ runtime) are read from the
# binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_SOCKBENCH_PACKAGE_NAME sockbench)
set(CPACK_DEBIAN_SOCKBENCH_PACKAGE_SECTION net)
# Every text of the user interface is Chinese: without a CJK font it shows boxes,
# and without Qt's own Chinese translation (qtbase_zh_CN) the system menus,
# edit menus and message-box buttons would read English.
set(CPACK_DEBIAN_SOCKBENCH_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_COMPONENT_SOCKBENCH_DESCRIPTION
    "desktop socket workbench for debugging network devices
Create TCP servers, TCP clients, UDP clients, UDP servers and IPv4 multicast
group members by hand. Every endpoint, and every connection a TCP server
accepts, gets its own window with its state, a time-stamped log of the bytes
received and sent (as text or hexadecimal), byte counters and a send box. A TCP
server can answer every request with a fixed web page. The user interface is
in Chinese.")

set(CPACK_DEBIAN_LIBTOLVEX_PACKAGE_NAME libtolvex)
set(CPACK_DEBIAN_LIBTOLVEX_PACKAGE_SECTION libs)
# The TLS blocks use the system's OpenSSL 3 (dpkg-shlibdeps finds it too).
set(CPACK_DEBIAN_LIBTOLVEX_PACKAGE_DEPENDS "libssl3")
set(CPACK_COMPONENT_LIBTOLVEX_DESCRIPTION
    "TCP, UDP and TLS function blocks for PLC programs, as a PLC runtime component
libTolvex.so is loaded by a PLC runtime as a component and gives PLC programs
TCP function blocks (the six classic ones, a status, framed receives, a
connect by host name), UDP and multicast blocks, and TLS clients and servers
with checked certificates, whose socket work runs on worker threads, never on
the PLC task. The package also
holds the PLC-side declarations of the blocks with example programs, a small
runtime stand-in (library and headers) that loads the component and runs PLC
tasks, and tolvex_echo_demo, an echo server built from the six blocks.")

include(CPack)

# --- The packages' test: builds them, installs them into a scratch root, checks
# their control fields and files, and runs the installed programs. Only in the
# normal build: the packages are made from it, and a sanitizer build's programs
# need their sanitizer runtime, which no user installs.
if(TARGET sockbench AND SANITIZE STREQUAL "")
    project_add_test(NAME package_test
        COMMAND sh ${packaging_dir}/tests/package_test.sh
                ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_INSTALL_LIBDIR}
        LABELS packaging)
    set_tests_properties(package_test PROPERTIES TIMEOUT 300)
endif()
