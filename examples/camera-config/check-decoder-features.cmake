# The grabber dialog of a two-channel analog video module, run with cmake -P -DRUN_EXAMPLE=<script>
# -DBIN=<folder> -DOUTPUT=<file> -DADDRESS=<the device's address>: the "Grabber Features" page lists
# the twelve decoder extensions in the order the connection made them, and the page is drawn into a
# PNG file. Hosts read a device's channel count from version 3.0 on: the device announces 4.0.
execute_process(COMMAND ${RUN_EXAMPLE} --bin ${BIN} --example qv-camera-config --address ${ADDRESS}
                        --arg --list --expect-status 0 --expect "^page Grabber Features$"
                        -- --module-id 8 --channels 2 --firmware-version 4.0
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qv-camera-config --list ended with ${status}:\n${output}${errors}")
endif()
string(REGEX MATCHALL "\n  Analog [A-Za-z ]+ - Channel [0-9]+\n" listed "${output}")
string(REPLACE "\n" "" listed "${listed}")
string(REPLACE "  Analog " "" listed "${listed}")
set(expected)
foreach(channel 0 1)
  foreach(name "Video Source" "Gain Control" "Windowing" "Image Settings" "Filtering" "Status")
    list(APPEND expected "${name} - Channel ${channel}")
  endforeach()
endforeach()
if(NOT "${listed}" STREQUAL "${expected}")
  message(FATAL_ERROR "the decoder extensions listed:\n  ${listed}\nexpected:\n  ${expected}\n${output}")
endif()

file(REMOVE ${OUTPUT})
execute_process(COMMAND ${RUN_EXAMPLE} --bin ${BIN} --example qv-camera-config --address ${ADDRESS}
                        --arg --png --arg ${OUTPUT} --arg --page --arg 1 --expect-status 0
                        --expect "^ShowDialog returned 1$" -- --module-id 8 --channels 2 --firmware-version 4.0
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
  message(FATAL_ERROR "the image has only ${size} bytes: the page was not drawn")
endif()
