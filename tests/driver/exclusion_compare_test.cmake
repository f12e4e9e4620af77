# gaplimit exclusion --plot --compare, run as the real program: two curves of
# other experiments (one with a label, one named by its file) drawn into the
# PNG; a curve file with a bad line refused at once, exit 2, naming --compare,
# the file and the line, with nothing computed or printed; --compare without
# --plot refused.
# -DGAPLIMIT=<program> -DEVENTS=<energies> -DOUT=<folder>
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/other.txt "# mass_GeV sigma_cm2\n10 3e-42\n30 1e-43\n100 2e-43\n1000 2e-42\n")
file(WRITE ${OUT}/second.txt "10, 1e-42\n1000, 1e-43\n")
file(WRITE ${OUT}/bad.txt "10 3e-42\n30 -1e-43\n")
set(png ${OUT}/exclusion.png)
set(common exclusion ${EVENTS} --target Ge --exposure 100 --range 2,50 --mass 10 --mass 50
    --mass 500)

execute_process(COMMAND ${GAPLIMIT} ${common} --plot ${png}
                        --compare "${OUT}/other.txt:Other experiment (2020)"
                        --compare ${OUT}/second.txt
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${png})
  message(FATAL_ERROR "--plot --compare: exit ${rc}, PNG written: no\n${err}")
endif()
file(READ ${png} magic LIMIT 8 HEX)
if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT out MATCHES "^# gaplimit exclusion")
  message(FATAL_ERROR "--plot --compare: no PNG (${magic}) or no table\n${out}")
endif()

execute_process(COMMAND ${GAPLIMIT} ${common} --plot ${OUT}/bad.png --compare ${OUT}/bad.txt
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "--compare [^\n]*bad.txt, line 2: sigma_cm2 = -1e-43"
   OR NOT out STREQUAL "" OR EXISTS ${OUT}/bad.png)
  message(FATAL_ERROR "a bad curve file: exit ${rc}, want 2 naming the line\n${out}\n${err}")
endif()

execute_process(COMMAND ${GAPLIMIT} ${common} --compare ${OUT}/other.txt
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "--compare requires --plot")
  message(FATAL_ERROR "--compare without --plot: exit ${rc}\n${err}")
endif()
