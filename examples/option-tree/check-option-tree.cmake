# The option-tree example's tests, run with cmake -P:
#   -DPROGRAM=<qv-option-tree> -DMODE=png -DWIDTH=<w> -DHEIGHT=<h> -DOUTPUT=<file>: draws the window into
#     a PNG file and checks the image's size in its header, and that it is not of one colour (a single
#     colour of that size compresses to a few hundred bytes; the rows need many kilobytes).
#   -DPROGRAM=<qv-option-tree> -DMODE=bad: bad arguments end with status 2, the reason and the pointer
#   to --help.
if(MODE STREQUAL "bad")
  foreach(args "--size;10xten" "--size;50x50" "--colour;red" "--png")
    execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 2 OR NOT errors MATCHES "^qv-option-tree: .*Try 'qv-option-tree --help'")
      message(FATAL_ERROR "qv-option-tree ${args}: status ${status}, wanted 2 with the reason:\n${errors}")
    endif()
  endforeach()
  return()
endif()

file(REMOVE ${OUTPUT})
execute_process(COMMAND ${PROGRAM} --size ${WIDTH}x${HEIGHT} --png ${OUTPUT} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qv-option-tree --png ended with ${status}:\n${output}${errors}")
endif()
file(READ ${OUTPUT} header LIMIT 24 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "${OUTPUT} is not a PNG file: ${header}")
endif()
string(SUBSTRING ${header} 32 8 width_hex)
string(SUBSTRING ${header} 40 8 height_hex)
math(EXPR width "0x${width_hex}")
math(EXPR height "0x${height_hex}")
if(NOT width EQUAL WIDTH OR NOT height EQUAL HEIGHT)
  message(FATAL_ERROR "the image is ${width}x${height}, wanted ${WIDTH}x${HEIGHT}")
endif()
file(SIZE ${OUTPUT} size)
if(size LESS 8000)
  message(FATAL_ERROR "the image has only ${size} bytes: the window was not drawn")
endif()
