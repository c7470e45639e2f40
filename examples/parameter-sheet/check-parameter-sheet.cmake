# The parameter sheet drawn offscreen, run with cmake -P -DPROGRAM=<qv-parameter-sheet> -DOUTPUT=<file>:
# a PNG file that is not of one colour (one colour compresses to a few hundred bytes; the rows need
# many kilobytes).
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${PROGRAM} --png ${OUTPUT} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qv-parameter-sheet --png ended with ${status}:\n${output}${errors}")
endif()
file(READ ${OUTPUT} header LIMIT 16 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "${OUTPUT} is not a PNG file: ${header}")
endif()
file(SIZE ${OUTPUT} size)
if(size LESS 8000)
  message(FATAL_ERROR "the image has only ${size} bytes: the sheet was not drawn")
endif()
