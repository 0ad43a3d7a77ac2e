# Run by CPack before it makes a package. Every file time in the package is SOURCE_DATE_EPOCH,
# the builder's or else the time of the last commit, so that two builds of one commit give the
# same bytes. Outside a git checkout there is no such time, and a package stamped with the time
# of its build could not be checked against its source: there SOURCE_DATE_EPOCH must be given.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY "${CPACK_IMG2SVF_SOURCE_DIR}"
                  RESULT_VARIABLE status
                  OUTPUT_VARIABLE last_commit_time
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT last_commit_time MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set and ${CPACK_IMG2SVF_SOURCE_DIR} is not a "
                        "git checkout: set it to the time the package's files are to carry.")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${last_commit_time}")
endif()
