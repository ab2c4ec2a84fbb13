# Checks the include rules of the source folders (cmake -P):
#   cmake -DROOT=<project root> -DFOLDERS="protocol;usb;..." -P check_includes.cmake
#
# Every source file belongs to the nearest folder above it that has a
# README.md with a "Depends on:" paragraph. Each #include "x/y.h" of a
# project header (its first part one of FOLDERS, or tests/bench) must come
# from that folder itself or from a folder the paragraph names (written as
# `folder/` or `folder/sub/`). Besides, no file under pages/ outside
# pages/window/ may include the window's header pages/window/main_form.h.
# Every broken rule is printed; any makes the check fail.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DFOLDERS=<list> -P check_includes.cmake")
endif()

# The folders a README's "Depends on:" paragraph names, into ${out}.
function(read_depends readme out)
  file(READ "${readme}" text)
  string(FIND "${text}" "Depends on:" at)
  if(at EQUAL -1)
    set(${out} "NOTFOUND" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  # The paragraph ends at the first blank line.
  string(FIND "${text}" "\n\n" end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  string(REGEX MATCHALL "[a-z_]+(/[a-z_]+)*/" found "${text}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(failures 0)
set(project_roots ${FOLDERS} tests bench)

foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    # The nearest folder with a README that says what it depends on.
    get_filename_component(dir "${source}" DIRECTORY)
    set(owner "")
    while(NOT dir STREQUAL "")
      if(EXISTS "${ROOT}/${dir}/README.md")
        read_depends("${ROOT}/${dir}/README.md" depends)
        if(NOT depends STREQUAL "NOTFOUND")
          set(owner "${dir}")
          break()
        endif()
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    if(owner STREQUAL "")
      message("${source}: no README.md with a \"Depends on:\" line above it")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()

    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" first "${header}")
      # Only headers of the source tree (tests' own headers are included
      # relative to tests/).
      if(NOT first IN_LIST project_roots OR NOT EXISTS "${ROOT}/${header}")
        continue()
      endif()
      if(header STREQUAL "pages/window/main_form.h" AND source MATCHES "^pages/" AND NOT source MATCHES "^pages/window/")
        message("${source}: includes the window's header ${header}; pages see only their host")
        math(EXPR failures "${failures} + 1")
        continue()
      endif()
      set(allowed FALSE)
      foreach(prefix IN LISTS depends ITEMS "${owner}/")
        string(FIND "${header}" "${prefix}" pos)
        if(pos EQUAL 0)
          # Its own folder: only headers of that folder itself, not of a
          # sub-folder with rules of its own.
          if(prefix STREQUAL "${owner}/")
            string(LENGTH "${prefix}" n)
            string(SUBSTRING "${header}" ${n} -1 rest)
            if(rest MATCHES "/")
              get_filename_component(sub "${header}" DIRECTORY)
              if(EXISTS "${ROOT}/${sub}/README.md")
                continue()
              endif()
            endif()
          endif()
          set(allowed TRUE)
          break()
        endif()
      endforeach()
      if(NOT allowed)
        message("${source}: includes ${header}, but ${owner}/README.md does not name its folder under \"Depends on:\"")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include rule(s) broken")
endif()
message("include rules hold")
