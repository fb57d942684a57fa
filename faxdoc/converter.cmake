# The fax converter: a library of its own beside quillon_faxdoc, whose writer and coder it uses.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLON_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
# PDF pages are drawn by poppler; PNG and JPEG pictures are read by libpng and libjpeg.
pkg_check_modules(QUILLON_POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(QUILLON_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(QUILLON_JPEG REQUIRED IMPORTED_TARGET libjpeg)

quillon_library(quillon_faxconv
  SOURCES
    converter.cpp
    converter_tiff.cpp
    converter_fit.cpp
    converter_pdf.cpp
    converter_photo.cpp
    converter_images.cpp
    converter_input.cpp
    converter_text.cpp
    fax_font.cpp
    fax_font_data.cpp
  DEPS quillon_faxdoc quillon_errors quillon_platform PkgConfig::QUILLON_LIBTIFF
       PkgConfig::QUILLON_POPPLER PkgConfig::QUILLON_PNG PkgConfig::QUILLON_JPEG)
