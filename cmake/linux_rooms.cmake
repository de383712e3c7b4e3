# The rooms of linux/, lowest first, and which rooms each may include.
# Every room may also include the portable layers beneath linux/; only
# linux/app.{h,cpp}, the wiring, may include every room, and no room
# includes app.h. Read by the build (each room links the rooms listed) and by
# kr_check_linux_rooms, which names any include that points elsewhere.
#
# Run on its own, as the build's test does:
#   cmake -DKR_SOURCE_DIR=<tree> -P cmake/linux_rooms.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(KR_LINUX_ROOMS os bus x11 inhibit tray watch shortcut control)
set(KR_LINUX_ROOM_os "")              # Linux below D-Bus and X: the loop, timers, signals, processes
set(KR_LINUX_ROOM_bus os)             # sd-bus plumbing that knows no feature
set(KR_LINUX_ROOM_x11 os)             # libxcb, loaded on demand
set(KR_LINUX_ROOM_inhibit bus os)     # holding the desktop awake
set(KR_LINUX_ROOM_tray bus os)        # what the user sees: the status item, its menu, notifications
set(KR_LINUX_ROOM_watch bus x11 os)   # what App follows
set(KR_LINUX_ROOM_shortcut bus x11 os)  # the global key
set(KR_LINUX_ROOM_control inhibit bus os)  # the control interface, both ends

# Fails the configuration, naming the file and the include, when a file of
# a room includes a room that the table does not allow it, includes
# linux/app.h, or reaches another room by a relative path.
function(kr_check_linux_rooms source_dir)
  set(faults)
  file(GLOB entries LIST_DIRECTORIES true ${source_dir}/linux/*)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(IS_DIRECTORY ${entry} AND NOT name IN_LIST KR_LINUX_ROOMS)
      list(APPEND faults "linux/${name}/ is no room of the table: add it there, with the rooms it may include")
    endif()
  endforeach()
  foreach(room IN LISTS KR_LINUX_ROOMS)
    file(GLOB files ${source_dir}/linux/${room}/*.h ${source_dir}/linux/${room}/*.cpp)
    foreach(f IN LISTS files)
      file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" target "${line}")
        file(RELATIVE_PATH shown ${source_dir} ${f})
        if(target MATCHES "^linux/([a-z0-9_]+)/")
          set(to ${CMAKE_MATCH_1})
          if(to STREQUAL room OR to IN_LIST KR_LINUX_ROOM_${room})
            continue()
          endif()
          if(KR_LINUX_ROOM_${room})
            string(REPLACE ";" ", " may "${KR_LINUX_ROOM_${room}}")
          else()
            set(may "no other room")
          endif()
          list(APPEND faults "${shown} includes \"${target}\": the ${room} room may include ${may}")
        elseif(target MATCHES "^linux/" OR target MATCHES "\\.\\./")
          list(APPEND faults "${shown} includes \"${target}\": a room includes other rooms as linux/<room>/<file>.h, and never linux/app.h")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "an include points against the rooms of linux/ (cmake/linux_rooms.cmake):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT KR_SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DKR_SOURCE_DIR=<tree> -P linux_rooms.cmake")
  endif()
  kr_check_linux_rooms(${KR_SOURCE_DIR})
endif()
