# Run by CPack before it makes the Debian package of a cross build (arm64, armhf). CPack's own
# call of dpkg-shlibdeps can't find the target's C library, and the cross toolchain's copy of
# it names its package with the architecture ("libc6:arm64"); a package built on the target
# itself depends on "libc6". So the programs' dependencies are read here from the target's
# libraries, and given to the package without the architecture.
set(work "${CPACK_IMG2SVF_BINARY_DIR}/packaging/cross-depends")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
execute_process(COMMAND dpkg-shlibdeps -O "-l${CPACK_IMG2SVF_TARGET_ROOT}/lib"
                        "${CPACK_IMG2SVF_BINARY_DIR}/convert/img2svf" "${CPACK_IMG2SVF_BINARY_DIR}/check/svfcheck"
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE substitutions
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT substitutions MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of the cross-built programs: ${errors}")
endif()
string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}( |,|$)" "\\1" CPACK_DEBIAN_PACKAGE_DEPENDS
       "${CMAKE_MATCH_1}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
