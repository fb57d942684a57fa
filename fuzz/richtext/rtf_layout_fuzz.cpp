// RTF from outside laid out on fax pages as the converter lays it out (words longer than a line
// broken, the page budget checked first) and its first pages drawn: whatever the text holds,
// the layout ends, its pages begin in order inside the text, and drawing them agrees with them.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "richtext/rich_document.h"
#include "richtext/rtf_model.h"

// fontconfig keeps what it has read for the life of the program, which LeakSanitizer takes for
// leaks at the end; ours are still found.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication application(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quillon::rtf::TDocument model =
      quillon::rtf::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  QTextDocument document;
  quillon::ToQTextDocument(model, document);
  const int characters = document.characterCount();
  const quillon::TPagedDocument paged(document, quillon::TPageGeometry{}, 200, {}, 40);
  if (paged.TooManyPages()) return 0;
  for (int i = 0; i < paged.PageCount(); ++i) {
    const int start = paged.PageStart(i);
    if (start < 0 || start >= characters || (i > 0 && start <= paged.PageStart(i - 1))) std::abort();
  }
  QImage page(1664, 2156, QImage::Format_Grayscale8);
  page.fill(Qt::white);
  int start = 0;
  for (int i = 0; i < std::min(paged.PageCount(), 3); ++i) {
    QPainter painter(&page);
    const int next = paged.DrawPage(painter, QRect(49, 49, 1566, 2058), start);
    if (next != (i + 1 < paged.PageCount() ? paged.PageStart(i + 1) : 0)) std::abort();
    start = next;
  }
  return 0;
}
