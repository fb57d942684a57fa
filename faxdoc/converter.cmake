# The fax converter: a library of its own beside quillon_faxdoc, whose writer and coder it uses.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLON_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
# PDF pages are drawn by poppler; PNG and JPEG pictures are read by libpng and libjpeg. poppler's
# own classes rather than its C++ wrapper: the wrapper makes a new output device for every page,
# which loads the page's fonts again each time, and has no way to stop a drawing.
pkg_check_modules(QUILLON_POPPLER REQUIRED IMPORTED_TARGET poppler)
include(GNUInstallDirs)

# poppler draws in a program of its own, whose memory the converter bounds and which it ends
# when a page takes too long; the converter itself does not link poppler.
quillon_library(quillon_pdfdraw
  SOURCES pdf_pages.cpp
  DEPS quillon_errors)
# poppler's headers have names as plain as Error.h and Object.h: kept to this library.
target_link_libraries(quillon_pdfdraw PRIVATE PkgConfig::QUILLON_POPPLER)
add_executable(quillon-pdf-draw pdf_draw_main.cpp)
target_link_libraries(quillon-pdf-draw PRIVATE quillon_pdfdraw Threads::Threads)
quillon_strict(quillon-pdf-draw)
install(TARGETS quillon-pdf-draw RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillon)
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
target_compile_definitions(quillon_faxconv PRIVATE QUILLON_LIBEXEC_DIR="${CMAKE_INSTALL_FULL_LIBEXECDIR}/quillon")
# Whatever converts PDF files needs the drawing program built beside it.
add_dependencies(quillon_faxconv quillon-pdf-draw)
