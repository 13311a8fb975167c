# The manual that Help > Manual opens: docs/manual.html, put beside the
# editor's executable as "Halvorin.html" by every build and by the install.
if(TARGET Halvorin)
  include(GNUInstallDirs)
  set(HALVORIN_MANUAL ${CMAKE_CURRENT_LIST_DIR}/manual.html)
  add_custom_target(halvorin_manual ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${HALVORIN_MANUAL} $<TARGET_FILE_DIR:Halvorin>/Halvorin.html
    DEPENDS ${HALVORIN_MANUAL}
    VERBATIM)
  add_dependencies(Halvorin halvorin_manual)
  install(FILES ${HALVORIN_MANUAL} DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME Halvorin.html)
endif()
