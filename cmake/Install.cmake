# Installing and packaging: the binary, its man page, the icon in the hicolor
# theme, the desktop entry and the Debian documents, and `make deb`'s package
# made of the same tree. Every destination is relative to the prefix, so the
# prefix can also be chosen at install time (cmake --install --prefix).

include(GNUInstallDirs)

target_compile_definitions(tarnshell PRIVATE TARNSHELL_VERSION="${PROJECT_VERSION}")

# The package's changelog and project(VERSION) name the same release.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog TARNSHELL_CHANGELOG_TOP LIMIT_COUNT 1)
string(REGEX MATCH "^tarnshell \\(([^)]*)\\)" _ "${TARNSHELL_CHANGELOG_TOP}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is \"${CMAKE_MATCH_1}\" but "
                      "project(VERSION) is ${PROJECT_VERSION}: give the release its entry")
endif()

set(TARNSHELL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnshell)
set(TARNSHELL_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/install)

# The icon's PNGs come from the one source image the program itself carries.
# The 32-pixel original is scaled by whole pixels where it grows, so it stays
# sharp; 16 averages it down.
find_program(TARNSHELL_IMAGEMAGICK NAMES magick convert REQUIRED)
set(TARNSHELL_ICON_SOURCE ${PROJECT_SOURCE_DIR}/resources/prompt_icon.xpm)
set(TARNSHELL_ICON_SIZES 16 32 48 64 128 256)
set(TARNSHELL_INSTALL_OUTPUTS)
foreach(size IN LISTS TARNSHELL_ICON_SIZES)
  set(directory ${TARNSHELL_GENERATED}/icons/${size}x${size})
  if(size LESS 32)
    set(filter Box)
  else()
    set(filter Point)
  endif()
  # Without time chunks the same source gives the same bytes.
  add_custom_command(OUTPUT ${directory}/tarnshell.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${TARNSHELL_IMAGEMAGICK} ${TARNSHELL_ICON_SOURCE} -filter ${filter}
            -resize ${size}x${size} -strip -define png:exclude-chunks=date,time
            PNG32:${directory}/tarnshell.png
    DEPENDS ${TARNSHELL_ICON_SOURCE}
    COMMENT "Icon ${size}x${size}" VERBATIM)
  list(APPEND TARNSHELL_INSTALL_OUTPUTS ${directory}/tarnshell.png)
  install(FILES ${directory}/tarnshell.png
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
    COMPONENT tarnshell)
endforeach()

# Man pages and changelogs are installed compressed, as Debian keeps them;
# -n leaves the name and time out of the gzip header.
foreach(document doc/tarnshell.1 packaging/changelog)
  get_filename_component(name ${document} NAME)
  add_custom_command(OUTPUT ${TARNSHELL_GENERATED}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNSHELL_GENERATED}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${document} ${TARNSHELL_GENERATED}/${name}
    COMMAND gzip -9nf ${TARNSHELL_GENERATED}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${document}
    COMMENT "Compressing ${document}" VERBATIM)
  list(APPEND TARNSHELL_INSTALL_OUTPUTS ${TARNSHELL_GENERATED}/${name}.gz)
endforeach()
add_custom_target(tarnshell_install_files ALL DEPENDS ${TARNSHELL_INSTALL_OUTPUTS})

install(TARGETS tarnshell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tarnshell)
install(FILES ${TARNSHELL_GENERATED}/tarnshell.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tarnshell)
# The second entry opens the console as a window of its own.
install(FILES ${PROJECT_SOURCE_DIR}/resources/tarnshell.desktop
  ${PROJECT_SOURCE_DIR}/resources/tarnshell-window.desktop
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT tarnshell)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${TARNSHELL_GENERATED}/changelog.gz
  DESTINATION ${TARNSHELL_DOCDIR} COMPONENT tarnshell)

# `make deb`: CPack's DEB generator over the same install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnshell)
set(CPACK_PACKAGE_VENDOR "Tarnshell developers")
set(CPACK_PACKAGE_CONTACT "Tarnshell developers <tarnshell@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS-style command interpreter")
set(CPACK_PACKAGE_DESCRIPTION [[
Tarnshell opens an 80-column console with a DOS prompt of drive and
directory and runs the classic built-in commands (DIR, COPY, REN, DEL, TYPE,
CD, MD, RD, DATE, TIME, CHKDSK, HELP and more) or starts the programs found
in the current directory and on the PATH. Host directories appear as DOS
drives and host names as 8.3 names.

Without a terminal it reads its keys from standard input and writes a
transcript of the console to standard output.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION shells)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the libraries the binary links into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries opened with dlopen are no link dpkg-shlibdeps can see; CI
# checks these fields against the names the built program opens
# (.ci/check_package_fields.py). libvterm is opened by the first program
# started from the terminal or the window, which without it leaves no lines
# in the console: a dependency, as is the window's fallback font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvterm0, fonts-dejavu-core")
# libcanberra is opened on the first sound (without it the terminal bell
# rings instead); the window's libraries only when the window is asked for
# (the other front ends run without them); Xlib for the display's size in
# the system report (without it the terminal's size counts).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libcanberra0, sound-theme-freedesktop, libsdl2-2.0-0, libsdl2-ttf-2.0-0, libfontconfig1, libx11-6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The installed tree, staged with DESTDIR, and the binary run from it.
if(TARNSHELL_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME install.staged
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/install/test_install.py
            ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_COMMAND})
endif()
