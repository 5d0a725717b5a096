# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): CPack writes postinst
# and postrm scripts that call ldconfig into every package holding a shared library. The
# library's package activates the ldconfig trigger instead (triggers), as Debian asks, so the
# scripts are taken out again: the package then needs no shell to install, in a root of its
# own too. The package is rebuilt from its own tree, with root as the owner of every file.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(NOT name MATCHES "^libquarto[0-9]+_")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${package}" OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${tree} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
