# Run by CPack before it makes a package: the files' times, and a cross build's dependencies.
include(${CMAKE_CURRENT_LIST_DIR}/PackageTime.cmake)
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_IMG2SVF_TARGET_ROOT)
  include(${CMAKE_CURRENT_LIST_DIR}/CrossDepends.cmake)
endif()
