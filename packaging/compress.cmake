# Compresses INPUT into OUTPUT as Debian wants documentation compressed:
# gzip -9n, best compression and neither the file's name nor its time, so
# that the same input always gives the same bytes.
#   cmake -DGZIP=gzip -DINPUT=f -DOUTPUT=f.gz -P compress.cmake
execute_process(COMMAND "${GZIP}" -9n -c "${INPUT}"
  OUTPUT_FILE "${OUTPUT}.new" ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.new")
  message(FATAL_ERROR "gzip failed on ${INPUT} (${status}): ${error}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
