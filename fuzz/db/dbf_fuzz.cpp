// Tables come from other programs and from disks that failed: a damaged DBF, FPT or index file
// must give a database error, never a crash or a hang. The input is cut into the three files
// at two offsets taken from its first bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "db/db_error.h"
#include "db/work_area.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    static std::string pattern = "/tmp/quillon-dbf-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] { ::rmdir(pattern.c_str()); });
    return pattern + "/";
  }();
  return folder;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon::db;
  if (size < 4) return 0;
  const std::size_t rest = size - 4;
  const std::size_t a = std::min<std::size_t>(rest, (data[0] | data[1] << 8) % (rest + 1));
  const std::size_t b = std::min<std::size_t>(rest - a, (data[2] | data[3] << 8) % (rest - a + 1));
  const std::uint8_t* p = data + 4;
  const std::string& dir = Folder();
  Write(dir + "T.DBF", p, a);
  Write(dir + "T.FPT", p + a, b);
  Write(dir + "T.CDX", p + a + b, rest - a - b);
  EngineSettings settings;
  settings.deleted = (data[0] & 1) != 0;
  try {
    auto area = WorkArea::Open(dir + "T.DBF", "T", OpenMode::kExclusive, settings);
    if (area->TagCount() > 0) area->SetOrder(1);
    int seen = 0;
    for (area->GoTop(); !area->Eof() && seen < 1000; area->Skip(1), ++seen) {
      for (int f = 0; f < int(area->Header().fields.size()); ++f) {
        if (area->Header().fields[std::size_t(f)].IsMemo()) {
          try {
            (void)area->GetMemo(f);
          } catch (const DbError&) {
          }
        } else {
          (void)area->GetTrimString(f);
        }
      }
    }
    area->GoBottom();
    area->Skip(-3);
    (void)area->QueryRecCount();
    // An append writes over no byte of a record, nor over anything after them but end marks
    // and zeros that never held data.
    if (area->AppendBlocked().empty()) {
      const std::string before = ReadAll(dir + "T.DBF");
      const std::size_t kept =
          std::size_t(area->Header().RecordOffset(area->RecCount() + 1));
      area->AppendBlank();
      const std::string after = ReadAll(dir + "T.DBF");
      if (after.size() < kept || before.compare(12, kept - 12, after, 12, kept - 12) != 0) std::abort();
      for (std::size_t i = kept; i < before.size(); ++i) {
        if (before[i] != '\x1A' && before[i] != '\0') std::abort();
      }
    }
  } catch (const DbError&) {
  }
  for (const char* name : {"T.DBF", "T.FPT", "T.CDX", "T.CDX.tmp"}) ::unlink((dir + name).c_str());
  return 0;
}
