# The version that a build carries, worked out from the source alone, never from the time or
# the place of the build, so that a commit always gives the same packages:
#   - the release's own commit, the one that set project()'s version: that version, 1.1.0;
#   - a later commit: 1.1.0+N.g<hash>, N the commits since that one, which Debian sorts
#     after 1.1.0 and before 1.1.1;
#   - a tree from tools/source-tarball, which has no history: the version in its VERSION file;
#   - a clone too shallow to reach the release's commit: 1.1.0+g<hash>, the count unknown;
#   - no history and no VERSION file: the release's version alone.
# Included after project(), it sets MKQV_VERSION and MKQV_BUILD_COUNT (N, or 0 where it is
# unknown), for the Windows FileVersion's fourth number. Run as a script it prints the
# version of the source folder above it, or of git's REVISION there:
#   cmake [-DREVISION=<commit>] -P cmake/version.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.21)
endif()

# mkqv_described_version(SOURCE REVISION RELEASE OUT_VERSION OUT_COUNT): RELEASE as git
# describes REVISION of SOURCE's history; empty where git cannot tell.
function(mkqv_described_version source revision release out_version out_count)
  set(${out_version} "" PARENT_SCOPE)
  set(${out_count} 0 PARENT_SCOPE)
  find_program(MKQV_GIT NAMES git)
  if(NOT MKQV_GIT OR NOT EXISTS ${source}/.git)
    return()
  endif()
  macro(git output)
    execute_process(COMMAND ${MKQV_GIT} ${ARGN} WORKING_DIRECTORY ${source} RESULT_VARIABLE failed
                    OUTPUT_VARIABLE ${output} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed)
      set(${output} "")
    endif()
  endmacro()
  git(hash rev-parse --short=7 ${revision})
  if(hash STREQUAL "")
    return()
  endif()
  # The newest commit that brought the version's text into project()'s line.
  git(setter log -1 --format=%H "-Sproject(mkqv VERSION ${release} " ${revision} -- CMakeLists.txt)
  # In a shallow clone the oldest commit it holds seems to bring every line: no count there.
  git(shallow_file rev-parse --git-path shallow)
  if(NOT shallow_file STREQUAL "")
    get_filename_component(shallow_file ${shallow_file} ABSOLUTE BASE_DIR ${source})
  endif()
  if(setter AND EXISTS "${shallow_file}")
    file(STRINGS ${shallow_file} boundaries)
    if(setter IN_LIST boundaries)
      set(setter "")
    endif()
  endif()
  if(setter STREQUAL "")
    set(${out_version} "${release}+g${hash}" PARENT_SCOPE)
    return()
  endif()
  git(count rev-list --count ${setter}..${revision})
  if(count STREQUAL "0")
    set(${out_version} "${release}" PARENT_SCOPE)
  elseif(count MATCHES "^[0-9]+$")
    set(${out_version} "${release}+${count}.g${hash}" PARENT_SCOPE)
    set(${out_count} ${count} PARENT_SCOPE)
  endif()
endfunction()

# mkqv_version(SOURCE REVISION RELEASE OUT_VERSION OUT_COUNT): the version of the build, as
# the list at the top of this file says.
function(mkqv_version source revision release out_version out_count)
  set(version "")
  set(count 0)
  if(EXISTS ${source}/VERSION)
    file(STRINGS ${source}/VERSION version LIMIT_COUNT 1)
    if(NOT version MATCHES "^${release}(\\+([0-9]+)\\.g[0-9a-f]+|\\+g[0-9a-f]+)?$")
      message(FATAL_ERROR "VERSION says ${version}, which is no build of ${release}")
    endif()
    if(CMAKE_MATCH_2)
      set(count ${CMAKE_MATCH_2})
    endif()
  else()
    mkqv_described_version(${source} ${revision} ${release} version count)
  endif()
  if(version STREQUAL "")
    set(version ${release})
  endif()
  set(${out_version} ${version} PARENT_SCOPE)
  set(${out_count} ${count} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  if(NOT DEFINED REVISION)
    set(REVISION HEAD)
    file(STRINGS ${source}/CMakeLists.txt project_line REGEX "^project\\(mkqv VERSION ")
  else()
    execute_process(COMMAND git show ${REVISION}:CMakeLists.txt WORKING_DIRECTORY ${source}
                    OUTPUT_VARIABLE project_line COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(NOT project_line MATCHES "project\\(mkqv VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)[ )]")
    message(FATAL_ERROR "CMakeLists.txt's project() names no version")
  endif()
  mkqv_version(${source} ${REVISION} ${CMAKE_MATCH_1} version count)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
else()
  mkqv_version(${PROJECT_SOURCE_DIR} HEAD ${PROJECT_VERSION} MKQV_VERSION MKQV_BUILD_COUNT)
  # A new commit or checkout changes the version: the tree is configured again.
  if(EXISTS ${PROJECT_SOURCE_DIR}/.git AND MKQV_GIT)
    execute_process(COMMAND ${MKQV_GIT} rev-parse --git-path HEAD --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_paths
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" git_paths "${git_paths}")
    foreach(path IN LISTS git_paths)
      get_filename_component(path ${path} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      if(EXISTS ${path})
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
      endif()
    endforeach()
  endif()
endif()
