# The fax store tables, the grid model and the index rebuild window.
quillon_test(quillon_fax_tables_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fax_tables_test.cpp
  DEPS quillon_app quillon_db Qt6::Widgets)
