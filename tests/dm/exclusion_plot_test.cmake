# gaplimit exclusion --plot, run as the real program: a PNG from a small case
# with bands, and a plot that fails (a folder that does not exist) exits 2
# naming --plot, with the JSON on standard output all the same.
# -DGAPLIMIT=<program> -DEVENTS=<energies> -DOUT=<folder>
file(MAKE_DIRECTORY ${OUT})
set(png ${OUT}/exclusion.png)
file(REMOVE ${png})
set(common exclusion ${EVENTS} --target Xe --exposure 1000 --range 2,50 --mass 20 --mass 50
    --mass 200 --mass 1000 --experiments 40 --mu-background 5 --seed 7 --threads 2 --json)

execute_process(COMMAND ${GAPLIMIT} ${common} --plot ${png}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--plot: exit ${rc}\n${err}")
endif()
if(NOT EXISTS ${png})
  message(FATAL_ERROR "--plot wrote no ${png}\n${err}")
endif()
file(READ ${png} magic LIMIT 8 HEX)
if(NOT magic STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "${png} is not a PNG (starts ${magic})")
endif()
if(NOT out MATCHES "\"points\"" OR NOT err MATCHES "wrote ${png}")
  message(FATAL_ERROR "--plot: the JSON or the note is missing\n${out}\n${err}")
endif()

execute_process(COMMAND ${GAPLIMIT} ${common} --plot ${OUT}/no-such-folder/exclusion.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "--plot [^\n]*no-such-folder/exclusion.png: "
   OR NOT err MATCHES "No such file or directory")
  message(FATAL_ERROR "a failing plot: exit ${rc}, want 2 and a reason naming --plot\n${err}")
endif()
if(NOT out MATCHES "\"expected_cm2\"")
  message(FATAL_ERROR "a failing plot lost the JSON\n${out}")
endif()
