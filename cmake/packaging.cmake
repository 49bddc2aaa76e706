# Installation and packages. `cmake --install` puts the client where a desktop finds it: the
# executable, its launcher entry (which also claims quizora:// links), the hicolor icons and the
# AppStream metainfo. `cpack` in a build folder packages that build as it is configured: a .deb,
# and a .rpm too where rpmbuild is present. The packaged executable's bundle stamp reads the
# package's kind (packaging/cpack-prepare.cmake); the build tree's keeps "APP".
include(GNUInstallDirs)

set(QUIZORA_APP_ID com.quizora.quizora)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Resolve every symbol at start, so the relocation tables can be read-only (Debian's hardening).
foreach(target quizora quizora_app)
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
endforeach()
install(TARGETS quizora RUNTIME DESTINATION bin)
install(TARGETS quizora_app LIBRARY DESTINATION ${QUIZORA_MODULE_DIR})
install(FILES ${packaging_dir}/${QUIZORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/${QUIZORA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The desktop's icons, rendered from the same art as icons/ and the built-in window icon.
find_program(QUIZORA_RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${PROJECT_SOURCE_DIR}/icons/quizora.svg)
set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${PROJECT_BINARY_DIR}/hicolor/${size}x${size}/apps/${QUIZORA_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/hicolor/${size}x${size}/apps
    COMMAND ${QUIZORA_RSVG_CONVERT} --width ${size} --height ${size} --format png -o ${png}
            ${icon_svg}
    DEPENDS ${icon_svg}
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${hicolor}/${size}x${size}/apps)
endforeach()
install(FILES ${icon_svg} DESTINATION ${hicolor}/scalable/apps RENAME ${QUIZORA_APP_ID}.svg)

# The manual page and the package documents: the copyright notice and the changelog (the
# package is its own upstream, so the changelog is changelog.gz). Compressed as Debian does.
set(compressed "")
foreach(file changelog quizora.1)
  set(copy ${PROJECT_BINARY_DIR}/packaging/${file})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${packaging_dir}/${file} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${packaging_dir}/${file}
    VERBATIM)
  list(APPEND compressed ${copy}.gz)
endforeach()
add_custom_target(quizora_install_files ALL DEPENDS ${icon_pngs} ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/packaging/quizora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_dir}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quizora)

# Packages.
set(CPACK_PACKAGE_NAME quizora)
set(CPACK_PACKAGE_VENDOR Corvantis)
set(CPACK_PACKAGE_CONTACT "Corvantis <desktop@quizora.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Quizora application")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${packaging_dir}/description)
set(CPACK_PACKAGE_HOMEPAGE_URL https://app.quizora.com/)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PRE_BUILD_SCRIPTS ${packaging_dir}/cpack-prepare.cmake)
set(CPACK_QUIZORA_STRIP ${CMAKE_STRIP})
set(CPACK_QUIZORA_STAMP_BUNDLE ${packaging_dir}/stamp-bundle)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from dpkg-shlibdeps; the programs the client runs (xdg-mime, xdg-open,
# update-desktop-database) by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Education")
set(CPACK_RPM_PACKAGE_REQUIRES "xdg-utils, desktop-file-utils")
set(CPACK_RPM_PACKAGE_URL ${CPACK_PACKAGE_HOMEPAGE_URL})
set(CPACK_PACKAGE_RELOCATABLE OFF)
# No /usr/lib/.build-id links: there is no debug package for them to lead to.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
# Folders that belong to the system, not to this package.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
    /usr/share/doc /usr/share/man /usr/share/man/man1)
foreach(size 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256 512x512 scalable)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${size} /usr/share/icons/hicolor/${size}/apps)
endforeach()

set(CPACK_GENERATOR DEB)
find_program(QUIZORA_RPMBUILD rpmbuild)
if(QUIZORA_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()
include(CPack)

if(QUIZORA_BUILD_TESTS)
  # The committed packaging icons are the renderings of the art as it is now.
  add_test(NAME packaging.icons_match_art COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-icons --check)
  set_tests_properties(packaging.icons_match_art PROPERTIES LABELS packaging)
endif()
