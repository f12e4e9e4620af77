# gaplimit exclusion --plot, run as the real program: a PNG from a small case
# with bands; paths it cannot write refused before the work with exit 2,
# naming --plot; other formats by the suffix, at exactly the path given.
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

# A path the plot cannot write is refused before the work, whose table or
# JSON is then not printed: a folder that does not exist, "-", a folder, a
# device, a suffix of no format (the formats named).
set(days ${common})  # a run of days, unless refused first
list(TRANSFORM days REPLACE "^40$" "1000000000")
foreach(case "${OUT}/no-such-folder/exclusion.png|No such file or directory"
             "-|not to standard output"
             "${OUT}|is a folder"
             "${OUT}/|is a folder"
             "/dev/full|not a regular file"
             "${OUT}/curve.jpg|the formats are png, pdf, svg, eps, ps")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 path)
  list(GET parts 1 says)
  execute_process(COMMAND ${GAPLIMIT} ${days} --plot ${path}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "--plot ${path}: " named)
  string(FIND "${err}" "${says}" said)
  if(NOT rc EQUAL 2 OR named EQUAL -1 OR said EQUAL -1 OR NOT out STREQUAL "")
    message(FATAL_ERROR "--plot ${path}: exit ${rc}, want 2, '${says}' and nothing done\n${out}${err}")
  endif()
endforeach()
if(EXISTS /dev/full.png OR EXISTS ${OUT}.png OR EXISTS ${OUT}/-.png OR EXISTS -.png)
  message(FATAL_ERROR "a refused --plot wrote a file of another name")
endif()

# Exactly the path given, in the format of its suffix: none is PNG.
foreach(case "noext|89504e470d0a1a0a" "curve.PDF|255044462d" "curve.svg|3c3f786d6c")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 want)
  file(REMOVE ${OUT}/${name})
  execute_process(COMMAND ${GAPLIMIT} ${common} --plot ${OUT}/${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/${name} OR NOT err MATCHES "wrote ${OUT}/${name}\n")
    message(FATAL_ERROR "--plot ${name}: exit ${rc}\n${err}")
  endif()
  string(LENGTH ${want} n)
  math(EXPR bytes "${n} / 2")
  file(READ ${OUT}/${name} magic LIMIT ${bytes} HEX)
  if(NOT magic STREQUAL want)
    message(FATAL_ERROR "--plot ${name} starts ${magic}, not ${want}")
  endif()
endforeach()
file(GLOB left ${OUT}/.*.part ${OUT}/*.png.png ${OUT}/noext.png)
if(left)
  message(FATAL_ERROR "--plot left ${left}")
endif()
