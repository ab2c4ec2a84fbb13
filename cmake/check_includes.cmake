# Checks the include rules of the source folders (cmake -P):
#   cmake -DROOT=<project root> -DFOLDERS="protocol;usb;..." -P check_includes.cmake
#
# Every README.md under FOLDERS ends with two machine-read lines, folders
# separated by spaces, each ending in "/" (a sub-folder such as pages/kit/
# may be named; either list may be empty):
#   May include: protocol/ platform/ usb/
#   Must not include: device/ pages/ app/
# Every source file belongs to the nearest folder above it that has a
# README.md. Each #include "x/y.h" of a project header (its first part one
# of FOLDERS, or tests/bench) must come from that folder itself (not from a
# sub-folder with a README of its own) or from a folder its "May include:"
# line names, and never from a folder its "Must not include:" line names:
# the forbidden line wins over every permission. Besides, no file under
# pages/ outside pages/window/ may include the window's header
# pages/window/main_form.h. Every broken rule is printed; any makes the
# check fail.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DFOLDERS=<list> -P check_includes.cmake")
endif()

set(failures 0)
macro(broken text)
  message("${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Reads the two machine lines of a README into <var>_ok (TRUE when both are
# there and well formed), <var>_may and <var>_must_not (lists of folders).
# What is wrong with the lines goes to <var>_error.
function(read_rules readme var)
  set(ok TRUE)
  set(error "")
  set(may "")
  set(must_not "")
  file(STRINGS "${readme}" lines)
  # The two lines close the README: its last two lines that are not blank.
  set(tail "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*$")
      list(APPEND tail "${line}")
    endif()
  endforeach()
  list(LENGTH tail n)
  if(n GREATER 2)
    math(EXPR first "${n} - 2")
    list(SUBLIST tail ${first} 2 tail)
  endif()
  set(seen_may FALSE)
  set(seen_must_not FALSE)
  foreach(line IN LISTS tail)
    if(line MATCHES "^May include:(.*)$")
      set(seen_may TRUE)
      set(key may)
    elseif(line MATCHES "^Must not include:(.*)$")
      set(seen_must_not TRUE)
      set(key must_not)
    else()
      continue()
    endif()
    string(STRIP "${CMAKE_MATCH_1}" names)
    if(names STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" names "${names}")
    foreach(name IN LISTS names)
      if(NOT name MATCHES "^[a-z_]+(/[a-z_]+)*/$")
        set(ok FALSE)
        string(APPEND error " \"${name}\" is not a folder written as name/ or name/sub/;")
      else()
        list(APPEND ${key} "${name}")
      endif()
    endforeach()
  endforeach()
  if(NOT seen_may OR NOT seen_must_not)
    set(ok FALSE)
    string(APPEND error " it must end with a \"May include:\" and a \"Must not include:\" line;")
  endif()
  foreach(name IN LISTS may)
    if(name IN_LIST must_not)
      set(ok FALSE)
      string(APPEND error " ${name} is both allowed and forbidden;")
    endif()
  endforeach()
  set(${var}_ok ${ok} PARENT_SCOPE)
  set(${var}_error "${error}" PARENT_SCOPE)
  set(${var}_may "${may}" PARENT_SCOPE)
  set(${var}_must_not "${must_not}" PARENT_SCOPE)
endfunction()

# TRUE into <out> when <header> lies in one of the <folders> (each "x/" or
# "x/sub/").
function(under_any header folders out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(folder IN LISTS folders)
    string(FIND "${header}" "${folder}" pos)
    if(pos EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Every README under the folders must carry both lines, whether or not a
# source file sits beside it.
set(readmes "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${folder}/README.md")
  list(APPEND readmes ${found})
endforeach()
foreach(readme IN LISTS readmes)
  get_filename_component(dir "${readme}" DIRECTORY)
  string(MAKE_C_IDENTIFIER "${dir}" key)
  read_rules("${ROOT}/${readme}" rules_${key})
  if(NOT rules_${key}_ok)
    broken("${readme}:${rules_${key}_error}")
  endif()
endforeach()

set(project_roots ${FOLDERS} tests bench)

foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    # The nearest folder with a README.
    get_filename_component(dir "${source}" DIRECTORY)
    set(owner "")
    while(NOT dir STREQUAL "")
      if(EXISTS "${ROOT}/${dir}/README.md")
        set(owner "${dir}")
        break()
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    if(owner STREQUAL "")
      broken("${source}: no README.md above it")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${owner}" key)
    if(NOT rules_${key}_ok)
      # Already reported with its README.
      continue()
    endif()
    set(may "${rules_${key}_may}")
    set(must_not "${rules_${key}_must_not}")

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
        broken("${source}: includes the window's header ${header}; pages see only their host")
        continue()
      endif()
      under_any("${header}" "${must_not}" forbidden)
      if(forbidden)
        broken("${source}: includes ${header}, but ${owner}/README.md forbids its folder (\"Must not include:\")")
        continue()
      endif()
      under_any("${header}" "${may}" allowed)
      if(NOT allowed AND header MATCHES "^${owner}/")
        # Its own folder: only headers of that folder itself, not of a
        # sub-folder that has a README (and so rules) of its own.
        set(allowed TRUE)
        get_filename_component(sub "${header}" DIRECTORY)
        while(NOT sub STREQUAL "${owner}")
          if(EXISTS "${ROOT}/${sub}/README.md")
            set(allowed FALSE)
            break()
          endif()
          get_filename_component(sub "${sub}" DIRECTORY)
        endwhile()
      endif()
      if(NOT allowed)
        broken("${source}: includes ${header}, but ${owner}/README.md does not name its folder under \"May include:\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include rule(s) broken")
endif()
message("include rules hold")
