# The Debian package that scripts/package builds with CPack: what `cmake --install` puts under
# the prefix (the program, its manual page, the completion scripts), installed under /usr, with
# the runtime dependencies read by dpkg-shlibdeps from the shared libraries the program links.
set(KIVO_PACKAGE_MAINTAINER "kivo maintainers <kivo@kivo.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo)
# Debian orders "0.1.0~dev" before "0.1.0"; a "-" would start a Debian revision instead.
string(REPLACE "-" "~" CPACK_PACKAGE_VERSION "${KIVO_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KIVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gitea command-line companion for teams of people and agents")
# The long description; CPack puts the summary above it and indents it.
# The long description, in lines short enough for a Debian control file.
set(CPACK_PACKAGE_DESCRIPTION
    "kivo talks to a Gitea server's REST API and prints compact JSON for programs or\n\
text tables for people: daily work on one repository (issues, comments, pull\n\
requests, labels, milestones, releases, any API call), workflow views across\n\
every repository of every organisation of the current user, and the logins in\n\
tea's configuration file. Every write needs --yes.")
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KIVO_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at the first request (src/gitea/curl_library.hpp), so the program does not
# list it among the libraries it links and dpkg-shlibdeps cannot see it; CPack adds this to what
# dpkg-shlibdeps finds, with the oldest libcurl that has every option kivo sets
# (CURLOPT_PROTOCOLS_STR came in 7.85.0).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# `kivo pulls checkout` runs git.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# What Debian wants beside every package: the copyright file and, for a package that is its own
# upstream, a compressed changelog. The changelog's one entry names the version and the commit it
# was built from, dated by that commit (the configure time outside a git checkout).
set(KIVO_DEB_VERSION "${CPACK_PACKAGE_VERSION}")
set(KIVO_DEB_SOURCE "a source tree without git history")
string(TIMESTAMP KIVO_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_SOURCE_DIR}" log -1 --format=%h%n%aD
                  OUTPUT_VARIABLE commit_and_date OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND commit_and_date MATCHES "^([0-9a-f]+)\n(.+)$")
    set(KIVO_DEB_SOURCE "commit ${CMAKE_MATCH_1}")
    set(KIVO_DEB_DATE "${CMAKE_MATCH_2}")
  endif()
endif()
set(deb_doc_dir ${CMAKE_BINARY_DIR}/debian-doc)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${deb_doc_dir}/changelog @ONLY)
execute_process(COMMAND sh -c "gzip -9n -c changelog >changelog.gz" WORKING_DIRECTORY ${deb_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${deb_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
