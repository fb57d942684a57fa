#include "app/fax_trace_choice.h"

#include "app/settings.h"
#include "fax/fax_trace.h"
#include "platform/app_dir.h"

namespace quillon {

void ApplyFaxTrace(TCustomAbstractFax& fax) {
  // One file for the program's life, shared by sending and receiving: their lines interleave
  // by time, as the calls did.
  static FaxTraceFile trace;
  static std::string path;
  if (!Settings().FaxTrace) {
    fax.SetStateTrace(nullptr);
    return;
  }
  std::string problem;
  const std::string wanted = AppDir() + "FAXTRACE.LOG";
  if (path != wanted || !trace.IsOpen()) {
    path.clear();
    if (!trace.Open(wanted, problem)) {
      fax.SetStateTrace(nullptr);
      return;
    }
    path = wanted;
  }
  trace.Write(fax.IsSender() ? "send" : "receive mode");
  fax.SetStateTrace(trace.Hook());
}

}  // namespace quillon
