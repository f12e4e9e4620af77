# gaplimit exclusion --json and --csv, run as the real program, read back by
# gaplimit.dm.read_exclusion and compared with the same curve computed by
# gaplimit.dm.exclusion: the same numbers, the same settings.
# -DGAPLIMIT=<program> -DPYTHON=<python> -DPYTHONPATH=<dir> -DEVENTS=<energies>
# -DOUT=<folder> -DCHECK=<exclusion_files_check.py>
file(MAKE_DIRECTORY ${OUT})
set(common exclusion ${EVENTS} --target NaI --exposure 2000 --range 2,50 --masses 8:400:5
    --energy-scale ee --quenching Na:0.3,I:0.09 --halo v0=238 --cl 0.95
    --experiments 30 --mu-background 4 --seed 3 --threads 2)
foreach(format json csv)
  execute_process(COMMAND ${GAPLIMIT} ${common} --${format}
                  RESULT_VARIABLE rc OUTPUT_FILE ${OUT}/curve.${format} ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "--${format}: exit ${rc}\n${err}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PYTHONPATH}
                        ${PYTHON} ${CHECK} ${EVENTS} ${OUT}/curve.json ${OUT}/curve.csv
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the files differ from gaplimit.dm.exclusion: exit ${rc}\n${out}\n${err}")
endif()
