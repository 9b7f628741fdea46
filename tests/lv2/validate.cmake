# lv2_validate (sord_validate against the installed LV2 specifications) on the
# generated bundle: no error and no warning.
file(GLOB ttl ${BUNDLE}/*.ttl)
list(LENGTH ttl n)
if(NOT n EQUAL 3)
  message(FATAL_ERROR "expected manifest.ttl, the description and the presets in ${BUNDLE}, found: ${ttl}")
endif()
execute_process(COMMAND lv2_validate ${ttl} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "Found 0 errors" OR "${out}${err}" MATCHES "warning|error:")
  message(FATAL_ERROR "lv2_validate: ${out}${err}")
endif()
