# SPDX-License-Identifier: MIT
# OpenAL from the system, or from a prefix of its own (CMAKE_PREFIX_PATH,
# OpenAL_ROOT, OpenAL_DIR). OpenAL Soft installs a package config of its
# own; CMake's find module covers the installs that have none.
find_package(OpenAL CONFIG QUIET)
if(NOT OpenAL_FOUND)
  find_package(OpenAL MODULE QUIET)
endif()
if(NOT OpenAL_FOUND OR NOT TARGET OpenAL::OpenAL)
  message(FATAL_ERROR "alreport: OpenAL development files not found: install libopenal-dev (Debian/Ubuntu), "
                      "openal-soft-devel (Fedora) or openal (Arch), or name its prefix in CMAKE_PREFIX_PATH")
endif()

# Both ways may name <prefix>/include/AL alone, where the headers are
# included as <AL/al.h>: add the folder above it.
get_target_property(openal_include_dirs OpenAL::OpenAL INTERFACE_INCLUDE_DIRECTORIES)
foreach(dir IN LISTS openal_include_dirs)
  if(dir MATCHES "/AL/?$")
    cmake_path(GET dir PARENT_PATH parent)
    target_include_directories(OpenAL::OpenAL INTERFACE ${parent})
  endif()
endforeach()
