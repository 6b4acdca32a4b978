# SPDX-License-Identifier: MIT
# The man page, compressed as Debian expects (gzip -9, no time stamp), with
# the path of the installed guide in it. Run at build time for the build's
# own copy, and again when installing, where the prefix may be another than
# the build's (cmake --install --prefix), so that the page names the guide
# where it was put.
#   MAN_PAGE_IN      doc/alreport.1.in or doc/alreport-gather.1.in
#   MAN_PAGE         the page to write, and beside it MAN_PAGE.gz
#   GUIDE            the guide's installed path
#   PROJECT_VERSION  ALREPORT_DATE: as the build has them
foreach(variable MAN_PAGE_IN MAN_PAGE GUIDE PROJECT_VERSION ALREPORT_DATE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ManPage.cmake: ${variable} is not set")
  endif()
endforeach()
# A hyphen in a path is a hyphen, not the typesetter's dash.
string(REPLACE "-" "\\-" ALREPORT_GUIDE "${GUIDE}")
configure_file(${MAN_PAGE_IN} ${MAN_PAGE} @ONLY)
execute_process(COMMAND gzip -9 -n -c ${MAN_PAGE} OUTPUT_FILE ${MAN_PAGE}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ManPage.cmake: gzip failed: ${status}")
endif()
