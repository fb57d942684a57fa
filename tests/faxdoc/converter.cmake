# The fax converter's tests, an executable of their own.
find_package(ZLIB REQUIRED)
quillon_test(faxconv_test
  SOURCES
    converter_cli_test.cpp
    converter_engine_test.cpp
    converter_image_test.cpp
    converter_text_test.cpp
    converter_bounds_test.cpp
    converter_documents_test.cpp
  DEPS quillon_faxconv quillon_faxdoc ZLIB::ZLIB)
# One test runs the command-line tool.
add_dependencies(faxconv_test quillon-fax)
