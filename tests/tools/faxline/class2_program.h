// A small Class 2 / Class 2.0 fax program, scripted over a DteClient as the standards have
// it, and the T.4 coding of test pages for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dte_client.h"
#include "tiff_pages.h"

namespace quillon::faxline::test {

// Each page of a TIFF file as one-dimensional T.4 data with its RTC, in line order (the first
// bit on the line is the least significant of the first byte).
std::vector<std::vector<std::uint8_t>> EncodePages(const std::string& tiff);
// One page of such data back to its raster.
Page DecodePage(const std::vector<std::uint8_t>& data, bool fine, const std::string& scratch);
// Every byte with its bits in the other order.
std::vector<std::uint8_t> ReverseBits(std::vector<std::uint8_t> data);

struct Class2Call {
  std::string Failure;    // empty when the program saw the fax through
  std::string Result;     // BUSY, NO ANSWER, ... when the call did not connect
  std::string HangUp;     // the last +FHNG / +FHS value
  std::string RemoteId;
  std::string Parameters;            // the last +FDCS / +FCS
  std::vector<int> PageStatus;       // +FPTS / +FPS per page sent or received
  std::vector<int> PostPage;         // +FET per page received
  std::vector<std::vector<std::uint8_t>> Pages;  // received page data, as the modem gave it
  std::vector<std::string> Lines;    // everything the modem said, for a clue
};

struct Class2Setup {
  bool Class20 = false;
  bool Fine = false;
  std::string Ident = "CLASS2 PROGRAM";
  int BitOrder = -1;   // +FBOR / +FBO to send, -1 none
  int Resends = 2;     // how often a rejected page is sent again
  // Dial with the other resolution in +FDIS / +FIS and set the right one only before AT+FDT,
  // as programs that set it page by page do.
  bool CapabilitiesAfterDial = false;
};

// Dials and sends the pages (line order, as EncodePages gives them).
Class2Call Class2Send(DteClient& dte, const Class2Setup& setup, const std::string& number,
                      const std::vector<std::vector<std::uint8_t>>& pages);
// Waits for a ring, answers and takes every page until the call ends.
// ready, when given, is called once the modem is set up to answer.
Class2Call Class2Receive(DteClient& dte, const Class2Setup& setup,
                         const std::function<void()>& ready = {});

}  // namespace quillon::faxline::test
