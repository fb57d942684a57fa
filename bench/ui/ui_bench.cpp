// The windows against their speed goals: opening a long fine fax in the viewer until its first
// page is drawn, redrawing a zoomed page while it scrolls, and starting the program on a fax
// table of 100,000 faxes until the first rows of the grid are drawn.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/fax_tables.h"
#include "app/main_screen.h"
#include "app/qt_message_pump.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "bench/support/best_times.h"
#include "db/dbf_format.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/ui/viewer.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"

namespace quillon {
namespace {

// Every file the benchmarks make goes under this one folder, so names are joined to it by plain
// concatenation. main creates it before any benchmark runs and removes it at the end, so a fax or
// store built by one benchmark is reused by the next within a run but never across runs.
const std::string kFolder = (std::filesystem::temp_directory_path() / "quillon-bench-ui").string() + "/";

// Twenty fine pages of typed-letter density.
std::string LongFineFax() {
  const std::string path = kFolder + "twenty.apf";
  // The fax is built only on the first call; the scrolling benchmark calls this again and gets the
  // same file without rebuilding it.
  if (std::filesystem::exists(path)) return path;
  MonoBitmap page(1728, 2200);
  // Sixty rows of 120 glyph boxes, each 9 by 20 pixels, at a pitch of 13 across and 34 down. The
  // last box starts at x = 80 + 119·13 = 1627 and y = 100 + 59·34 = 2106, so it ends at 1636 and
  // 2126, inside the 1728 by 2200 page.
  for (int line = 0; line < 60; ++line) {
    for (int glyph = 0; glyph < 120; ++glyph) {
      if ((glyph * 7 + line * 3) % 11 == 0) continue;  // word gaps
      const int x0 = 80 + glyph * 13, y0 = 100 + line * 34;
      for (int y = y0; y < y0 + 20; ++y) {
        for (int x = x0; x < x0 + 9; ++x) {
          // Inside a box, two of every five diagonals are set, plus its top row and left column.
          if ((x + y + glyph) % 5 < 2 || y == y0 || x == x0) page.SetPixel(x, y, true);
        }
      }
    }
  }
  TApfWriter writer;
  writer.Create(path);
  // The same bitmap is written as each of the 20 pages, with a new row source for each.
  for (int i = 0; i < 20; ++i) {
    BitmapLineSource rows(page);
    WriteApfPage(writer, rows, true);
  }
  writer.Close("BENCH");
  return path;
}

QImage Draw(QWidget* widget) {
  // The widget is painted into an off-screen image of its current size, so the time covers the
  // full paint and not a screen update.
  QImage image(widget->size(), QImage::Format_RGB32);
  QPainter painter(&image);
  widget->render(&painter);
  return image;
}

void BM_OpenFineFaxUntilPageOneIsDrawn(benchmark::State& state) {
  const std::string fax = LongFineFax();
  TFaxViewerControl control;
  control.resize(1000, 800);
  control.show();
  // Showing and laying out the control happens here, outside the timed loop.
  QApplication::processEvents();
  for (auto _ : state) {
    // Clearing the name first makes every iteration a change from no file to the fax, so the file
    // is opened each time.
    control.SetFileName(QString());
    control.SetFileName(QString::fromStdString(fax));
    benchmark::DoNotOptimize(Draw(control.viewport()));
  }
}

void BM_RedrawAt200PercentWhileScrolling(benchmark::State& state) {
  TFaxViewerControl control;
  control.resize(1000, 800);
  control.show();
  // 200 over 100 on both axes is twice the normal size.
  control.SetFileName(QString::fromStdString(LongFineFax()));
  control.SetHorizMult(200);
  control.SetHorizDiv(100);
  control.SetVertMult(200);
  control.SetVertDiv(100);
  control.SetScaling(true);
  QApplication::processEvents();
  QScrollBar* bar = control.verticalScrollBar();
  // One frame is kept for the whole run; each iteration paints over it.
  QImage frame(control.viewport()->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    // Moves down 24 per step and wraps to the top when the next step would pass the end. With a
    // maximum of 100: 0, 24, 48, 72, 96, then 120 would pass it, so 0.
    bar->setValue(bar->value() + 24 > bar->maximum() ? 0 : bar->value() + 24);
    QPainter painter(&frame);
    control.viewport()->render(&painter);
  }
}

std::string HundredThousandFaxes() {
  const std::string folder = kFolder + "store/";
  // The index file shows a store built earlier in this run; building is done before the timed loop
  // in any case.
  if (std::filesystem::exists(folder + "QLN.CDX")) return folder;
  std::filesystem::create_directories(folder);
  TFaxStore store(folder);
  store.OpenFaxDBF();
  store.OpenRecFaxDBF();
  db::TTable& t = store.FaxTable;
  t.DisableControls();
  // Values cycle so every date is valid (days 1 to 28). For i = 30: recipient 30, phone 555-1030,
  // 2003-07-03, 4 pages.
  for (int i = 0; i < 100000; ++i) {
    t.Append();
    t.FieldByName("SUBJECT").SetAsString("Fax number " + std::to_string(i));
    t.FieldByName("RECIPIENT").SetAsString("Recipient " + std::to_string(i % 977));
    t.FieldByName("PHONE").SetAsString("555-" + std::to_string(1000 + i % 9000));
    t.FieldByName("DATESENT").SetAsDate(db::DaysFromYmd({2000 + i % 27, 1 + i % 12, 1 + i % 28}));
    t.FieldByName("TIMESENT").SetAsString("12:00");
    t.FieldByName("PAGES").SetAsInteger(1 + i % 9);
    t.Post();
  }
  t.EnableControls();
  return folder;
}

void BM_StartWith100kFaxesUntilTheGridIsDrawn(benchmark::State& state) {
  const std::string folder = HundredThousandFaxes();
  SetAppDir(folder);
  {
    // The settings file is written afresh every time this benchmark starts, replacing any earlier
    // one.
    std::FILE* ini = std::fopen((folder + "QLN.INI").c_str(), "w");
    std::fputs("[Modem]\nComPort=0\n", ini);
    std::fclose(ini);
  }
  // One loop and pump serve all five start-ups.
  MessageLoop loop;
  QtMessagePump pump(loop);
  for (auto _ : state) {
    // Each iteration builds the whole main screen from nothing, so the time covers opening the
    // store and drawing the first grid.
    TPreviousInstance instance("quillon", folder);
    TMainScreen main(instance);
    main.show();
    QApplication::processEvents();
    const QImage grid = Draw(main.Grid(0)->viewport());
    benchmark::DoNotOptimize(grid);
    state.PauseTiming();
    // An empty grid draws fast; skipping keeps such a time from passing as a result.
    if (main.Grid(0)->model()->rowCount() == 0) state.SkipWithError("the grid shows no rows");
    main.close();
    state.ResumeTiming();
  }
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  using namespace quillon;
  // Uses the offscreen platform unless one is already set. It must be set before QApplication is
  // created, since Qt picks the platform then.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  // LongFineFax writes into this folder without creating it.
  std::filesystem::create_directories(kFolder);
  benchmark::RegisterBenchmark("OpenFineFaxUntilPageOneIsDrawn", BM_OpenFineFaxUntilPageOneIsDrawn)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("RedrawAt200PercentWhileScrolling", BM_RedrawAt200PercentWhileScrolling)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("StartWith100kFaxesUntilTheGridIsDrawn", BM_StartWith100kFaxesUntilTheGridIsDrawn)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nGoals (fastest repetition):\n");
  const struct {
    const char* name;
    double goalMs;
  } goals[] = {{"OpenFineFaxUntilPageOneIsDrawn", 50},
               {"RedrawAt200PercentWhileScrolling", 8},
               {"StartWith100kFaxesUntilTheGridIsDrawn", 300}};
  for (const auto& goal : goals) {
    // Best gives seconds, hence the factor 1000; a benchmark left out by a filter has no time, and
    // its goal line is not printed.
    if (auto best = reporter.Best(goal.name)) {
      // For example, a best of 0.042 s prints 42.00 ms against 50 and "met".
      std::printf("  %-40s %8.2f ms  goal under %4.0f ms  %s\n", goal.name, *best * 1000, goal.goalMs,
                  *best * 1000 < goal.goalMs ? "met" : "MISSED");
    }
  }
  // The error_code form keeps a failed removal from throwing at exit.
  std::error_code ignored;
  std::filesystem::remove_all(kFolder, ignored);
  return 0;
}
