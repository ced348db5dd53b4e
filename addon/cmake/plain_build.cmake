# tessan_plain_build(target): drops the sanitizer flags that the sanitizer builds add to every
# target, for code that is loaded into a program built without them (node).
function(tessan_plain_build target)
  if(NOT (TESSAN_SANITIZE OR TESSAN_TSAN))
    return()
  endif()
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
      set_property(TARGET ${target} PROPERTY ${property} ${options})
    endif()
  endforeach()
endfunction()
