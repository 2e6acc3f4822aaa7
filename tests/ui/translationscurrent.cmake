# Fails when the Chinese catalogue is behind the code: a tr() text with no
# entry, or an entry whose text the code no longer has. lupdate refreshes a
# copy of the catalogue from the sources, as the k715_lupdate target
# does; an up-to-date catalogue comes back unchanged.
#   cmake -DLUPDATE=<lupdate> -DSOURCES=<src dir> -DTS=<lang_zh_CN.ts> -DCOPY=<scratch .ts> -P translationscurrent.cmake
configure_file(${TS} ${COPY} COPYONLY)
execute_process(
  COMMAND ${LUPDATE} -silent -no-obsolete -locations none ${SOURCES} -ts ${COPY}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${result})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${TS} ${COPY} RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${TS} ${COPY})
  message(FATAL_ERROR "The Chinese catalogue is not current with the code: build the "
                      "k715_lupdate target, translate the new entries and commit it.")
endif()
