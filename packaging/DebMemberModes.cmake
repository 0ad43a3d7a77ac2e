# Run by CPack after it has made the Debian package. CPack gives the three members of the
# package's ar archive the modes the umask left their files (664 under umask 002); each gets
# 644, as dpkg-deb writes them, in the fixed-width mode field of its 60-byte header.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(SIZE "${package}" package_size)
    # The members follow the 8 bytes of "!<arch>\n", each padded to an even length.
    set(offset 8)
    while(offset LESS package_size)
      file(READ "${package}" header OFFSET ${offset} LIMIT 60)
      string(SUBSTRING "${header}" 48 10 member_size)
      string(STRIP "${member_size}" member_size)
      math(EXPR mode_offset "${offset} + 40")
      execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
                              sh "${package}" ${mode_offset}
                      COMMAND_ERROR_IS_FATAL ANY)
      math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
  endforeach()
endif()
