// Received bytes of any kind through the data trigger matcher, the trace and the dispatch log:
// a reported match must really end the input with the pattern, and the log ring must hold only
// whole records whatever their sizes.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>

#include "comm/dispatcher.h"
#include "comm/trace_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  // The first two bytes are settings, so at least one byte must remain for the pattern.
  if (size < 3) return 0;
  // The pattern length runs from 1 to kMatchCounters, since the remainder runs from 0 to one less.
  const int patternLength = 1 + data[0] % kMatchCounters;
  const bool ignoreCase = data[1] & 1;
  // Bits 1 to 7 give 0 to 127, so the log holds 1 to 1017 bytes; for example, 0x05 ignores case
  // and gives 1 + 2 * 8 = 17.
  const int logSize = 1 + (data[1] >> 1) * 8;
  data += 2;
  size -= 2;
  if (size < static_cast<std::size_t>(patternLength)) return 0;

  DataTriggerSlot slot;
  slot.Length = static_cast<std::uint8_t>(patternLength);
  slot.IgnoreCase = ignoreCase;
  std::string pattern(reinterpret_cast<const char*>(data), static_cast<std::size_t>(patternLength));
  for (int i = 0; i < patternLength; ++i) {
    char c = pattern[static_cast<std::size_t>(i)];
    // Upper-cased here so that the check of a match, folding the input the same way, compares like
    // with like.
    if (ignoreCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    slot.Text[static_cast<std::size_t>(i)] = c;
  }
  const std::uint8_t* input = data + patternLength;
  const std::size_t inputSize = size - static_cast<std::size_t>(patternLength);

  TraceRing trace;
  // A ring of 1 to 97 entries, so long inputs make it wrap.
  trace.Start(1 + static_cast<int>(inputSize % 97));
  DispatchLog log;
  log.Start(logSize);
  std::size_t recordStart = 0;
  for (std::size_t i = 0; i < inputSize; ++i) {
    trace.Add(input[i] & 1 ? 'R' : 'T', input[i]);
    if (FeedDataTrigger(slot, input[i])) {
      // A match reported before patternLength bytes were fed cannot end the input with the
      // pattern.
      if (i + 1 < static_cast<std::size_t>(patternLength)) std::abort();
      for (int k = 0; k < patternLength; ++k) {
        char c = static_cast<char>(input[i + 1 - static_cast<std::size_t>(patternLength) + static_cast<std::size_t>(k)]);
        if (ignoreCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c != slot.Text[static_cast<std::size_t>(k)]) std::abort();
      }
      log.Add(ltTrigger, lsData, static_cast<std::uint32_t>(i), slot.Handle);
    }
    // A carriage return closes a record of the bytes since the last one, without the '\r'; an
    // empty record is possible.
    if (input[i] == '\r') {
      log.Add(ltDispatch, lsReadCom, static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(i - recordStart),
              input + recordStart, static_cast<std::uint16_t>(i - recordStart));
      recordStart = i + 1;
    }
    // Whatever the record sizes, the ring must never use more than it was started with.
    if (log.Used() > logSize) std::abort();
  }
  if (inputSize > 0) {
    trace.Format(input[0] & 1);
    log.Format(input[0] & 2);
  }
  return 0;
}
