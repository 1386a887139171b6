# Run by cpack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS):
# refuses a package that would ship a settings file its programs do not
# read (dpkg keeps that file as a conffile, so it must be the one file the
# programs were built to read), and one without manual pages.
set(packaged "${CPACK_NETCLOCK_PACKAGE_SETTINGS_FILE}")
if(NOT CPACK_NETCLOCK_SETTINGS_FILE STREQUAL packaged)
  message(FATAL_ERROR
    "netclock: no package made: its programs would read their settings from\n"
    "  ${CPACK_NETCLOCK_SETTINGS_FILE}\n"
    "but the package installs the settings file as\n"
    "  ${packaged}\n"
    "Configure the build with -DCMAKE_INSTALL_PREFIX=/usr and "
    "-DNETCLOCK_SETTINGS_FILE=${packaged}, build it again, then run cpack.")
endif()
if(NOT EXISTS "${CPACK_TEMPORARY_DIRECTORY}${packaged}")
  message(FATAL_ERROR
    "netclock: no package made: it would not hold its settings file ${packaged}; "
    "the files are installed under ${CPACK_PACKAGING_INSTALL_PREFIX}, a package needs /usr.")
endif()
if(NOT CPACK_NETCLOCK_MAN_PAGES)
  message(FATAL_ERROR
    "netclock: no package made: this build makes no manual pages, and a package needs one for each "
    "program. Install scdoc, configure the build with -DNETCLOCK_MAN_PAGES=ON, build it again, then run cpack.")
endif()
