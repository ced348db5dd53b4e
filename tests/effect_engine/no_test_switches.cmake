# Fails when an installed binary holds a test switch: the names of the calls made to fail, the call
# record of libeffect's test build, or a variable that would choose the GL modules. Reads the
# printable strings of each file as `strings` shows them.
#   cmake -DSHIPPED="a;b" -DTEST_BUILD=c -P no_test_switches.cmake
set(switches TESSAN_EFFECT_FAIL tessan_effect_record TESSAN_EGL_MODULE TESSAN_GLES_MODULE)
foreach(file ${SHIPPED})
  foreach(switch ${switches})
    file(STRINGS "${file}" found REGEX "${switch}")
    if(found)
      message(FATAL_ERROR "${file} holds \"${switch}\": ${found}")
    endif()
  endforeach()
endforeach()
# The same reading finds the record in the test build, so the check above can see what it looks for.
file(STRINGS "${TEST_BUILD}" found REGEX "tessan_effect_record")
if(NOT found)
  message(FATAL_ERROR "${TEST_BUILD} does not show tessan_effect_record: the check reads nothing")
endif()
message(STATUS "no test switches in: ${SHIPPED}")
