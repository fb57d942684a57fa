// A small Class 1 fax program, scripted (on a modem already set to ATE0 and AT+FCLASS=1): the T.30 exchange of one page without error
// correction, written out step by step over a DteClient, for the modem's side of a call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dte_client.h"

namespace quillon::faxline::test {

struct Class1Call {
  std::string Failure;  // empty when the fax went through
  std::string RemoteId;
  std::vector<std::uint8_t> Page;  // page data as received (receiver), fill included
};

// Dials, sends the page data at 9600 bit/s (V.29), hangs up. pause is how long the program
// takes before the AT+FRH=3 for the next frame of a sequence (the DIS after the CSI): long
// enough, and the modem has the frame before it is asked for.
Class1Call Class1Send(DteClient& dte, const std::string& number, const std::string& ident,
                      const std::vector<std::uint8_t>& page, std::chrono::milliseconds pause = {});
// Waits for a ring, answers, receives one page, hangs up.
Class1Call Class1Receive(DteClient& dte, const std::string& ident);

// Bytes that stand for page data: the modems carry them without looking inside.
std::vector<std::uint8_t> PageData(std::size_t size);

}  // namespace quillon::faxline::test
