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
set(CPACK_PACKAGE_DESCRIPTION
    "kivo talks to a Gitea server's REST API and prints compact JSON for programs or text \
tables for people: daily work on one repository (issues, comments, pull requests, labels, \
milestones, releases, any API call), workflow views across every repository of every \
organisation of the current user, and the logins in tea's configuration file. Every write \
needs --yes.")
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KIVO_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# `kivo pulls checkout` runs git.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
