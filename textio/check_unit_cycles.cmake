# cmake -DDIR=<dir> [-DPLANT=<unit>:<unit>] -P check_unit_cycles.cmake
#
# Fails when the units of <dir> include each other in a cycle. A unit is a file path without its
# extension (textio/scan for scan.h and scan.cc), so a header and its source are one node (a header
# under the include root, textio/include/rendezvous/textio/scan.h, is the unit textio/scan); an
# edge is an #include "..." of another unit under the same top directory (written textio/... or,
# from the include root, rendezvous/textio/...). The graph must be a
# DAG: the sinks are taken away until nothing is left, and what stays names a cycle, printed as
# "unit cycle: a -> b -> a". PLANT adds one edge first, so that a test can see the check find a
# cycle that comes back.
cmake_minimum_required(VERSION 3.22)
if(NOT DIR)
  message(FATAL_ERROR "usage: cmake -DDIR=<dir> [-DPLANT=<unit>:<unit>] -P check_unit_cycles.cmake")
endif()
get_filename_component(dir "${DIR}" ABSOLUTE)
get_filename_component(root "${dir}" DIRECTORY)
get_filename_component(top "${dir}" NAME)

file(GLOB_RECURSE files RELATIVE "${root}" "${dir}/*.h" "${dir}/*.cc")
set(units "")
foreach(file IN LISTS files)
  string(REGEX REPLACE "\\.(h|cc)$" "" unit "${file}")
  string(REGEX REPLACE "^${top}/include/rendezvous/${top}/" "${top}/" unit "${unit}")
  list(APPEND units "${unit}")
  file(STRINGS "${root}/${file}" lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"(rendezvous/)?${top}/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX REPLACE "^rendezvous/" "" header "${header}")
    string(REGEX REPLACE "\\.(h|cc)$" "" to "${header}")
    if(NOT to STREQUAL unit)
      list(APPEND "edges_${unit}" "${to}")
    endif()
  endforeach()
endforeach()
if(PLANT)
  string(REPLACE ":" ";" pair "${PLANT}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  list(APPEND "edges_${from}" "${to}")
endif()
list(REMOVE_DUPLICATES units)
list(LENGTH units unit_count)

# Take away every unit whose includes are all gone already, until none can be taken.
set(left ${units})
set(progress TRUE)
while(progress)
  set(progress FALSE)
  set(still "")
  foreach(unit IN LISTS left)
    set(blocked FALSE)
    foreach(to IN LISTS "edges_${unit}")
      if(to IN_LIST left)
        set(blocked TRUE)
        break()
      endif()
    endforeach()
    if(blocked)
      list(APPEND still "${unit}")
    else()
      set(progress TRUE)
    endif()
  endforeach()
  set(left ${still})
endwhile()

if(NOT left)
  message(STATUS "no unit cycle among the ${unit_count} units of ${top}/")
  return()
endif()

# Every unit left includes another unit left: walk those includes from the first until a unit
# comes round again; the walk from there is a cycle.
list(GET left 0 at)
set(path "")
while(NOT at IN_LIST path)
  list(APPEND path "${at}")
  foreach(to IN LISTS "edges_${at}")
    if(to IN_LIST left)
      set(at "${to}")
      break()
    endif()
  endforeach()
endwhile()
list(FIND path "${at}" first)
list(SUBLIST path ${first} -1 cycle)
list(APPEND cycle "${at}")
list(JOIN cycle " -> " text)
message(FATAL_ERROR "unit cycle: ${text}")
