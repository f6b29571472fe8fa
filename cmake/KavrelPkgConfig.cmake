# Writes and installs the pkg-config file of one information library, run by the install step: the prefix
# is the one the installation goes to (CMAKE_INSTALL_PREFIX of the install step, so
# `cmake --install --prefix` is followed too), the library and header folders those of GNUInstallDirs
# below it (an absolute folder stays as it is). DESTDIR is added by file(INSTALL), not written into the
# file: pkg-config's PKG_CONFIG_SYSROOT_DIR maps the paths into a staged tree.
#
# Set by the caller: KAVREL_PC_TEMPLATE, KAVREL_PC_OUTPUT, KAVREL_PC_NAME, KAVREL_PC_VERSION,
# KAVREL_PC_LIBDIR_RELATIVE, KAVREL_PC_INCLUDEDIR_RELATIVE.
set(KAVREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${KAVREL_PC_${kind}_RELATIVE}")
    set(KAVREL_PC_${kind} "${KAVREL_PC_${kind}_RELATIVE}")
  else()
    set(KAVREL_PC_${kind} "\${prefix}/${KAVREL_PC_${kind}_RELATIVE}")
  endif()
endforeach()
string(APPEND KAVREL_PC_INCLUDEDIR "/kavrel")
configure_file("${KAVREL_PC_TEMPLATE}" "${KAVREL_PC_OUTPUT}" @ONLY)
if(IS_ABSOLUTE "${KAVREL_PC_LIBDIR_RELATIVE}")
  set(destination "${KAVREL_PC_LIBDIR_RELATIVE}/pkgconfig")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${KAVREL_PC_LIBDIR_RELATIVE}/pkgconfig")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${KAVREL_PC_OUTPUT}")
