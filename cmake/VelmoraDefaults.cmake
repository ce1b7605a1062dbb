# Project-wide compile settings. Project code builds with every warning on, as
# errors with VELMORA_WERROR; Debian's headers are system includes and do not take part.

if(VELMORA_SANITIZE AND VELMORA_TSAN)
  message(FATAL_ERROR "VELMORA_SANITIZE and VELMORA_TSAN cannot be combined")
endif()

set(VELMORA_SANITIZER_FLAGS "")
if(VELMORA_SANITIZE)
  set(VELMORA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(VELMORA_TSAN)
  set(VELMORA_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(VELMORA_SANITIZER_FLAGS)
  add_compile_options(${VELMORA_SANITIZER_FLAGS})
  add_link_options(${VELMORA_SANITIZER_FLAGS})
endif()

# Every project target calls this once.
function(velmora_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
                                           $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# Adds each listed subfolder that has a CMakeLists.txt, so modules can land one by one.
function(velmora_add_present_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
