# The camera configuration dialog drawn offscreen against a simulated device, run with cmake -P -DRUN_EXAMPLE=<script>
# -DBIN=<folder> -DOUTPUT=<file> -DADDRESS=<the device's address>: a PNG file that is not of one colour
# (one colour compresses to a few hundred bytes; the sheet's frame and buttons alone take kilobytes).
# -DCAMERA=<name> draws that camera's dialog instead.
file(REMOVE ${OUTPUT})
set(camera_arguments "")
set(device_module 4)
if(DEFINED CAMERA)
  set(camera_arguments --arg --camera --arg "${CAMERA}")
  set(device_module 1)
endif()
execute_process(COMMAND ${RUN_EXAMPLE} --bin ${BIN} --example qv-camera-config --address ${ADDRESS} ${camera_arguments}
                        --arg --png --arg ${OUTPUT} --arg --advanced --expect-status 0
                        --expect "^ShowDialog returned 1$" -- --module-id ${device_module}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qv-camera-config --png ended with ${status}:\n${output}${errors}")
endif()
file(READ ${OUTPUT} header LIMIT 16 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "${OUTPUT} is not a PNG file: ${header}")
endif()
file(SIZE ${OUTPUT} size)
if(size LESS 2000)
  message(FATAL_ERROR "the image has only ${size} bytes: the dialog was not drawn")
endif()
