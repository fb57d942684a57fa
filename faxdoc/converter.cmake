# The fax converter: a library of its own beside quillon_faxdoc, whose writer and coder it uses.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLON_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
# PDF pages are drawn by poppler; PNG and JPEG pictures are read by libpng and libjpeg. poppler's
# own classes rather than its C++ wrapper: the wrapper makes a new output device for every page,
# which loads the page's fonts again each time, and has no way to stop a drawing.
pkg_check_modules(QUILLON_POPPLER REQUIRED IMPORTED_TARGET poppler)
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
       PkgConfig::QUILLON_PNG PkgConfig::QUILLON_JPEG)
# poppler's headers have names as plain as Error.h and Object.h: kept to this library.
target_link_libraries(quillon_faxconv PRIVATE PkgConfig::QUILLON_POPPLER)
