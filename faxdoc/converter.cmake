# The fax converter: a library of its own beside quillon_faxdoc, whose writer and coder it uses.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLON_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)

quillon_library(quillon_faxconv
  SOURCES
    converter.cpp
    converter_tiff.cpp
    converter_fit.cpp
    converter_images.cpp
    converter_input.cpp
    converter_text.cpp
    fax_font.cpp
    fax_font_data.cpp
  DEPS quillon_faxdoc quillon_errors quillon_platform PkgConfig::QUILLON_LIBTIFF)
