# cmake -DSCDOC=PATH -DIN=page.N.scd -DOUT=page.N -P roff.cmake
# Writes OUT (roff) from the scdoc source and OUT.gz beside it. gzip -n leaves out the name
# and the time, so the same source always gives the same package.
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${IN}: ${rc}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
execute_process(COMMAND gzip -9 -n -c ${OUT} OUTPUT_FILE ${OUT}.gz.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.gz.tmp)
  message(FATAL_ERROR "gzip failed on ${OUT}: ${rc}")
endif()
file(RENAME ${OUT}.gz.tmp ${OUT}.gz)
