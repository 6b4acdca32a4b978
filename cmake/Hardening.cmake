# SPDX-License-Identifier: MIT
# The protections distributions build with, for the program's own code.
# A packager's flags come first: a protection they already set (or turn
# off) is left to them, so nothing they pass is overridden.
# The program's targets link alreport_hardening, which carries them.
include(CheckCXXCompilerFlag)
set(ALREPORT_RELEASE_COMPILE "")
set(ALREPORT_RELEASE_LINK "")
if(ALREPORT_HARDENING)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  set(given_compile "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  set(given_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}}")
  if(NOT given_compile MATCHES "-f(no-)?stack-protector")
    list(APPEND ALREPORT_RELEASE_COMPILE -fstack-protector-strong)
  endif()
  # The C library only fortifies optimised code, and warns otherwise.
  if(NOT given_compile MATCHES "_FORTIFY_SOURCE")
    list(APPEND ALREPORT_RELEASE_COMPILE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "ALREPORT_HAVE${flag}" have)
    if(NOT given_compile MATCHES "${flag}")
      check_cxx_compiler_flag(${flag} ${have})
      if(${have})
        list(APPEND ALREPORT_RELEASE_COMPILE ${flag})
      endif()
    endif()
  endforeach()
  if(NOT given_link MATCHES "relro")
    list(APPEND ALREPORT_RELEASE_LINK -Wl,-z,relro)
  endif()
  if(NOT given_link MATCHES "-z[, ]?now")
    list(APPEND ALREPORT_RELEASE_LINK -Wl,-z,now)
  endif()
  if(NOT given_compile MATCHES "-f(no-)?(pie|PIE)" AND NOT given_link MATCHES "-(no-)?pie")
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()
endif()

# Where the tree was built must not show in the binary: the same sources
# give the same bytes from any folder.
check_cxx_compiler_flag(-ffile-prefix-map=a=b ALREPORT_HAVE_FILE_PREFIX_MAP)
if(ALREPORT_HAVE_FILE_PREFIX_MAP)
  list(APPEND ALREPORT_RELEASE_COMPILE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
       -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()

add_library(alreport_hardening INTERFACE)
target_compile_options(alreport_hardening INTERFACE ${ALREPORT_RELEASE_COMPILE})
target_link_options(alreport_hardening INTERFACE ${ALREPORT_RELEASE_LINK})
