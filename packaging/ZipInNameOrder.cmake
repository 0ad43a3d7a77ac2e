# Run by CPack after it has made the Windows ZIP, which lists the files in the order the file
# system returns them and stores their owner and, as a DOS time, the local time. Made again from
# the same files with Info-ZIP: in name order, with no owner or other extra field, every file at
# SOURCE_DATE_EPOCH (set by PackageTime.cmake) in UTC.
if(CPACK_GENERATOR STREQUAL "ZIP")
  get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${top}" "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(SORT files)
  execute_process(COMMAND touch -d "@$ENV{SOURCE_DATE_EPOCH}" -- ${files}
                  WORKING_DIRECTORY "${top}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${CPACK_PACKAGE_FILES}")
  set(ENV{TZ} UTC0)
  execute_process(COMMAND "${CPACK_IMG2SVF_ZIP}" -q -X -D -9 "${CPACK_PACKAGE_FILES}" -- ${files}
                  WORKING_DIRECTORY "${top}"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
