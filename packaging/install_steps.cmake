# Install steps whose destination is known only when installing:
# `cmake --install --prefix` and cpack choose their own prefix. Included by
# the install script (see CMakeLists.txt here); each function records what
# it installs in the install manifest, as install() does.

# Installs the systemd units from SOURCE_DIR into DESTINATION. The copies in
# the source tree name /usr/bin/netclock...; the installed copies name the
# programs in BINDIR. They are written to a directory of their own for each
# destination under WORK_DIR (installs may run side by side), and removed
# once installed.
#   netclock_install_units(SOURCE_DIR d WORK_DIR d BINDIR d DESTINATION d UNITS unit...)
function(netclock_install_units)
  cmake_parse_arguments(arg "" "SOURCE_DIR;WORK_DIR;BINDIR;DESTINATION" "UNITS" ${ARGN})
  string(MD5 key "$ENV{DESTDIR}${arg_DESTINATION}")
  set(copy_dir "${arg_WORK_DIR}/units-${key}")
  set(copies "")
  foreach(unit IN LISTS arg_UNITS)
    file(READ "${arg_SOURCE_DIR}/${unit}" text)
    string(REPLACE "/usr/bin/netclock" "${arg_BINDIR}/netclock" text "${text}")
    file(WRITE "${copy_dir}/${unit}" "${text}")
    list(APPEND copies "${copy_dir}/${unit}")
  endforeach()
  file(INSTALL DESTINATION "${arg_DESTINATION}" TYPE FILE FILES ${copies})
  file(REMOVE_RECURSE "${copy_dir}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# A system directory such as SYSCONFDIR or LOCALSTATEDIR as it is for this
# prefix: a relative one is taken from the prefix's parent when the prefix
# is .../usr (/usr puts it in /etc, /var), from the prefix itself
# otherwise (/usr/local/etc, DIR/etc).
function(netclock_system_dir dir result)
  if(IS_ABSOLUTE "${dir}")
    set(${result} "${dir}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
  if(prefix MATCHES "(^|/)usr$")
    cmake_path(GET prefix PARENT_PATH prefix)
  endif()
  cmake_path(APPEND prefix "${dir}" OUTPUT_VARIABLE path)
  set(${result} "${path}" PARENT_SCOPE)
endfunction()

# Installs the settings file FILE as SYSCONFDIR/netclock/<its name>
# (netclock_system_dir: /etc for /usr). A settings file that
# is there already and differs is kept as it is: it holds this machine's
# settings.
#   netclock_install_settings(FILE f SYSCONFDIR d)
function(netclock_install_settings)
  cmake_parse_arguments(arg "" "FILE;SYSCONFDIR" "" ${ARGN})
  netclock_system_dir("${arg_SYSCONFDIR}" etc)
  cmake_path(GET arg_FILE FILENAME name)
  set(installed "$ENV{DESTDIR}${etc}/netclock/${name}")
  set(changed FALSE)
  if(EXISTS "${installed}")
    file(SHA256 "${installed}" installed_hash)
    file(SHA256 "${arg_FILE}" new_hash)
    if(NOT installed_hash STREQUAL new_hash)
      set(changed TRUE)
    endif()
  endif()
  if(changed)
    message(STATUS "Keeping: ${installed} (this machine's settings)")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
  else()
    file(INSTALL DESTINATION "${etc}/netclock" TYPE FILE
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      FILES "${arg_FILE}")
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# Installs the lock that every netclock-sync of this machine holds while it
# changes the clock, LOCALSTATEDIR/lib/netclock/lock (/var for /usr): an
# empty file of root's that everyone may read (flock() needs no more) and
# no one else may write, in a directory of root's, so that no user can put
# another file in its place.
#   netclock_install_lock(LOCALSTATEDIR d WORK_DIR w)
function(netclock_install_lock)
  cmake_parse_arguments(arg "" "LOCALSTATEDIR;WORK_DIR" "" ${ARGN})
  netclock_system_dir("${arg_LOCALSTATEDIR}" var)
  file(WRITE "${arg_WORK_DIR}/lock" "")
  file(INSTALL DESTINATION "${var}/lib/netclock" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${arg_WORK_DIR}/lock")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
