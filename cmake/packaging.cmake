# The Debian package: `cpack -G DEB` in a build folder (tests/stages/60-package.sh makes a
# Release build with the tools) packs exactly what `cmake --install` installs, under /usr.
# A part of the build that needs a Debian package at run time declares it where it is built,
# and so the maintainer scripts it needs (postinst, prerm, ...):
#   set_property(GLOBAL APPEND PROPERTY TAREL_PACKAGE_DEPENDS "python3-numpy")
#   set_property(GLOBAL APPEND PROPERTY TAREL_PACKAGE_SUGGESTS parallel)
#   set_property(GLOBAL APPEND PROPERTY TAREL_PACKAGE_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst)
# The shared libraries the installed programs link are found by dpkg-shlibdeps (none for a
# statically linked tarel).

set(TAREL_PACKAGE_MAINTAINER "the tarel authors <maintainers@tarel.invalid>"
    CACHE STRING "The Debian package's Maintainer field, NAME <ADDRESS>")

# Debian's documentation of the package, installed by every install: the licence in the
# machine-readable copyright form, CHANGELOG.md, and a changelog in Debian's form whose one
# entry is this version, dated as CHANGELOG.md dates its release (the day of the configure
# while the version is not released yet).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^BSD 3-Clause License\n\n[^\n]*\n\n" "" licence_terms "${licence}")
string(REGEX REPLACE "\n+$" "" licence_terms "${licence_terms}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REGEX REPLACE "\n" "\n " licence_terms " ${licence_terms}")
# Written through configure_file, which leaves a file that would not change untouched.
function(tarel_write_if_changed file content)
  file(WRITE ${file}.new "${content}")
  configure_file(${file}.new ${file} COPYONLY)
  file(REMOVE ${file}.new)
endfunction()
tarel_write_if_changed(${PROJECT_BINARY_DIR}/doc/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarel

Files: *
Copyright: 2026 the tarel authors
License: BSD-3-Clause

License: BSD-3-Clause
${licence_terms}
")

file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md released REGEX "^## \\[${PROJECT_VERSION}\\] - ")
if(released MATCHES " - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])")
  set(release_day ${CMAKE_MATCH_1})
else()
  string(TIMESTAMP release_day "%Y-%m-%d" UTC)
endif()
execute_process(COMMAND date -u -R -d "${release_day} 12:00" OUTPUT_VARIABLE release_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
tarel_write_if_changed(${PROJECT_BINARY_DIR}/doc/changelog
  "tarel (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}; what each release changed: CHANGELOG.md.gz beside this file.

 -- ${TAREL_PACKAGE_MAINTAINER}  ${release_date}
")
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/doc/CHANGELOG.md COPYONLY)
foreach(changes changelog CHANGELOG.md)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/${changes}.gz
                     COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/doc/${changes}
                     DEPENDS ${PROJECT_BINARY_DIR}/doc/${changes} VERBATIM)
endforeach()
add_custom_target(changelogs ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz ${PROJECT_BINARY_DIR}/doc/CHANGELOG.md.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
              ${PROJECT_BINARY_DIR}/doc/CHANGELOG.md.gz DESTINATION share/doc/tarel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarel)
set(CPACK_PACKAGE_VENDOR "the tarel authors")
set(CPACK_PACKAGE_CONTACT "${TAREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_property(package_depends GLOBAL PROPERTY TAREL_PACKAGE_DEPENDS)
list(REMOVE_DUPLICATES package_depends)
# A bare name goes where another part limits the same package to versions (tarel-batch's
# python3 beside the Python module's python3 (>= 3.X), python3 (<< 3.Y)): those say it all.
foreach(entry IN LISTS package_depends)
  foreach(other IN LISTS package_depends)
    string(FIND "${other}" "${entry} (" at)
    if(at EQUAL 0)
      list(REMOVE_ITEM package_depends "${entry}")
      break()
    endif()
  endforeach()
endforeach()
list(JOIN package_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
get_property(package_suggests GLOBAL PROPERTY TAREL_PACKAGE_SUGGESTS)
list(JOIN package_suggests ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)
get_property(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA GLOBAL PROPERTY TAREL_PACKAGE_SCRIPTS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "combine two R-AXIS detector images into a third")
# CPack puts the summary before it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tarel writes a new R-AXIS image: the first input times a coefficient plus
the second, shifted by whole pixels, times another, plus a constant; the
usual use is taking a background or dark frame off an exposure. The offsets
are given or taken from the beam centres in the two headers. The output is
the same bytes on every host, inputs may be compressed with gzip, bzip2, xz
or zstd, and every run reports through its exit status and a log file, as a
beamline or data-collection controller expects. tarel-batch runs it over a
whole dataset, with GNU parallel or as a Slurm array job.")
if(BUILD_TESTING OR TAREL_TOOLS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
.
raxis-info shows what an R-AXIS image holds (as text, as JSON, or as a
picture); raxis-frames writes synthetic frames to try tarel on; raxis-stack
makes one image of many, their mean, median, sum, minimum or maximum pixel
by pixel (a master dark, summed exposures), encoded once.")
endif()
if(TARGET _tarel)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
.
The Python package tarel reads, writes and combines the frames with the
program's own code, the images' pixels as numpy arrays.")
endif()
include(CPack)
