# Run by CPack after it has installed (and stripped) the build in its staging folder and before it
# makes the package (CPACK_PRE_BUILD_SCRIPTS). Prepares the staged executable and the
# application module:
# - drops the sections that only name the compiler (.comment, .note), as Debian's tools do;
# - stamps both with the package's kind, so the installed client's `bundle_type` answers "deb" or
#   "rpm". The build tree keeps "APP".
set(letters "")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(letters DEB)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(letters RPM)
else()
  message(FATAL_ERROR "no bundle stamp for the CPack generator ${CPACK_GENERATOR}")
endif()

# The executable and the application module: both carry the stamp.
set(binaries "")
foreach(pattern */bin/quizora libquizora-app.so)
  file(GLOB_RECURSE found LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${pattern}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR
            "expected one staged ${pattern} under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}, "
            "found ${count}: ${found}")
  endif()
  list(APPEND binaries ${found})
endforeach()
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_QUIZORA_STRIP}" --remove-section=.comment --remove-section=.note
                          ${binary}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "removing the compiler's sections from ${binary} failed")
  endif()
  execute_process(COMMAND "${CPACK_QUIZORA_STAMP_BUNDLE}" ${binary} ${letters}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "stamping ${binary} failed")
  endif()
endforeach()
