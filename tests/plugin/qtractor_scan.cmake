# Runs Qtractor's CLAP scanner on the plug-in and checks the line it prints:
# CLAP|name|audio ins:outs|midi ins:outs|params:...|flags|path|index|id-hash
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "CLAP:${CLAP}" OUTPUT_VARIABLE req)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/scan_request.txt "CLAP:${CLAP}\n")
execute_process(COMMAND ${SCANNER}
                INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/scan_request.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
message(STATUS "scanner: ${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scanner exited with ${rc}: ${err}")
endif()
if(NOT out MATCHES "CLAP\\|Corvane K70-II Bass Amp\\|2:2\\|0:0\\|16:0\\|")
  message(FATAL_ERROR "unexpected scanner line: '${out}' ${err}")
endif()
