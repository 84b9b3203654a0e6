# ntsys_add_message_file(TARGET name OUTPUT_NAME "Parchment.dll" SOURCE file.mc)
# Builds a message file: a shared library whose message table (compiled from the source by ntsys_mc)
# sits in a section that FormatMessageA reads without running the library. The file keeps the name it
# is registered under, extension included, and lands beside the programs.
function(ntsys_add_message_file)
  cmake_parse_arguments(ARG "" "TARGET;OUTPUT_NAME;SOURCE" "" ${ARGN})
  if(NOT ARG_TARGET OR NOT ARG_OUTPUT_NAME OR NOT ARG_SOURCE)
    message(FATAL_ERROR "ntsys_add_message_file needs TARGET, OUTPUT_NAME and SOURCE")
  endif()
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_message_table.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND ntsys_mc ${source} ${generated}
    DEPENDS ntsys_mc ${source}
    COMMENT "Compiling message table ${ARG_SOURCE}"
    VERBATIM)
  add_library(${ARG_TARGET} SHARED ${generated})
  set_target_properties(${ARG_TARGET} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME "${ARG_OUTPUT_NAME}")
endfunction()
