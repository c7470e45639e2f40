# The device dialog drawn offscreen against a simulated device, run with cmake -P -DRUN_EXAMPLE=<script>
# -DBIN=<folder> -DOUTPUT=<file> -DADDRESS=<the device's address>: the port communication page in a PNG
# file that is not of one colour (one colour compresses to a few hundred bytes; the sheet's frame and
# buttons alone take kilobytes, the page's controls several more).
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${RUN_EXAMPLE} --bin ${BIN} --example qv-device-dialog --address ${ADDRESS}
                        --arg --png --arg ${OUTPUT} --arg --advanced --arg --page --arg 0 --expect-status 0
                        --expect "^ShowDialog returned 1$" -- --module-id 4
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qv-device-dialog --png ended with ${status}:\n${output}${errors}")
endif()
file(READ ${OUTPUT} header LIMIT 16 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "${OUTPUT} is not a PNG file: ${header}")
endif()
file(SIZE ${OUTPUT} size)
if(size LESS 20000)
  message(FATAL_ERROR "the image has only ${size} bytes: the page was not drawn")
endif()
