# Run by CPack after it has installed (and stripped) the build in its staging folder and before it
# makes the package (CPACK_PRE_BUILD_SCRIPTS). Prepares the staged executable:
# - drops the sections that only name the compiler (.comment, .note), as Debian's tools do;
# - stamps it with the package's kind, so the installed client's `bundle_type` answers "deb" or
#   "rpm". The build tree keeps "APP".
set(letters "")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(letters DEB)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(letters RPM)
else()
  message(FATAL_ERROR "no bundle stamp for the CPack generator ${CPACK_GENERATOR}")
endif()

file(GLOB_RECURSE executables LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/quizora")
list(LENGTH executables count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR
          "expected one staged bin/quizora under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}, "
          "found ${count}: ${executables}")
endif()
execute_process(COMMAND "${CPACK_QUIZORA_STRIP}" --remove-section=.comment --remove-section=.note
                        ${executables}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "removing the compiler's sections from ${executables} failed")
endif()
execute_process(COMMAND "${CPACK_QUIZORA_STAMP_BUNDLE}" ${executables} ${letters}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stamping ${executables} failed")
endif()
