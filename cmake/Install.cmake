# What `cmake --install` puts under the prefix, and so what the Debian
# package holds: the user commands in bin with their manual pages, the
# local server as a helper in libexec/quenmark, the desktop entry, icons
# and AppStream file, and the copyright file and changelog in
# share/doc/quenmark. Included last, once every target exists.

# Manual pages and the changelog go compressed, as Debian wants them. gzip
# -9n stores no file name and no time, so the same text always gives the
# same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed)
function(quenmark_gzip input output)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "${GZIP} -9n -c \"$1\" > \"$2\"" sh ${input} ${output}
        DEPENDS ${input}
        COMMENT "Compressing ${output}"
        VERBATIM)
    set(compressed ${compressed} ${output} PARENT_SCOPE)
endfunction()

# A command that is not built (quenmark-cli before it is written, or
# quenmark without QUENMARK_GUI) is left out with its page.
foreach(command quenmark quenmark-cli)
    if(TARGET ${command})
        install(TARGETS ${command} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        set(page ${PROJECT_BINARY_DIR}/man/${command}.1)
        configure_file(resources/man/${command}.1.in ${page} @ONLY)
        quenmark_gzip(${page} ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

# The package's maintainer: the Debian package's Maintainer field, and the
# signature under each entry of its changelog. A distributor sets their own
# name and address with -DQUENMARK_PACKAGE_CONTACT="Name <address>". Until
# the project has a role address of its own, the default is a placeholder
# under .invalid, the top-level domain reserved for names that never
# resolve, so no mail to it reaches anybody.
set(placeholder_contact "Quenmark developers <maintainer@quenmark.invalid>")
set(QUENMARK_PACKAGE_CONTACT "${placeholder_contact}" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"")
# A build folder configured earlier keeps the old default, on localhost,
# which no mail can reach and lintian refuses.
if(QUENMARK_PACKAGE_CONTACT STREQUAL "Quenmark developers <quenmark@localhost>")
    set_property(CACHE QUENMARK_PACKAGE_CONTACT PROPERTY VALUE "${placeholder_contact}")
endif()

# The licence in Debian's machine-readable form, and the changes for users:
# CHANGELOG.md in the format Debian reads from a native package.
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/quenmark)
set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            quenmark "${QUENMARK_PACKAGE_CONTACT}" ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.sh
    COMMENT "Writing the Debian changelog"
    VERBATIM)
quenmark_gzip(${changelog} ${changelog}.gz)
install(FILES resources/copyright ${changelog}.gz DESTINATION ${docdir})
add_custom_target(quenmark_compressed ALL DEPENDS ${compressed})

install(TARGETS quenmark-server RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quenmark)

if(TARGET quenmark)
    install(FILES resources/quenmark.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES resources/org.quenmark.Quenmark.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # The PNG icons are drawn from the SVG at build time.
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    set(icons)
    foreach(size 48 256)
        set(png ${PROJECT_BINARY_DIR}/icons/${size}/quenmark.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}
            COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
                    ${PROJECT_SOURCE_DIR}/resources/quenmark.svg
            DEPENDS ${PROJECT_SOURCE_DIR}/resources/quenmark.svg
            COMMENT "Drawing the ${size}x${size} icon")
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        list(APPEND icons ${png})
    endforeach()
    add_custom_target(quenmark_icons ALL DEPENDS ${icons})
    install(FILES resources/quenmark.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
