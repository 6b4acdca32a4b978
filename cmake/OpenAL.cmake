# SPDX-License-Identifier: MIT
# OpenAL from the system, or from a prefix of its own (CMAKE_PREFIX_PATH,
# OpenAL_ROOT, OpenAL_DIR), which wins over the system's. OpenAL Soft
# installs a package config of its own, and so does the system's package on
# newer distributions: the first search looks at the named places only, then
# CMake's find module, which looks at the named prefixes before the system,
# and the system's package config last.
find_package(OpenAL CONFIG QUIET NO_SYSTEM_ENVIRONMENT_PATH NO_CMAKE_PACKAGE_REGISTRY
             NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX NO_CMAKE_SYSTEM_PACKAGE_REGISTRY)
if(NOT OpenAL_FOUND)
  find_package(OpenAL MODULE QUIET)
endif()
if(NOT OpenAL_FOUND)
  find_package(OpenAL CONFIG QUIET)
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
