// Page data: the document being sent (pages, the blank lines and header line on top of every
// page, text cover pages, DLE doubling and row padding) and the pages being received.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <string_view>
#include <utility>

#include "errors/errors.h"
#include "fax/fax_timing.h"
#include "fax/fax_session.h"
#include "faxdoc/converter.h"
#include "faxdoc/fax_font.h"
#include "faxdoc/t4_coder.h"
#include "faxdoc/t4_tables.h"

namespace quillon {

using namespace fax_timing;

namespace {

constexpr int kHeaderLeftMargin = 16;

// Return to control: six EOLs (T.4 4.1.4), first bit least significant.
std::vector<std::uint8_t> ReturnToControl() {
  std::vector<std::uint8_t> out(9, 0);
  for (int eol = 0; eol < 6; ++eol) {
    const int bit = eol * 12 + 11;
    out[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool FaxSession::IsApfName(const std::string& name) const {
  return Upper(name).find("." + Upper(FaxFileExt)) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Sending.

int FaxSession::OpenDocument() {
  std::string name = faxFile_;
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) name += "." + FaxFileExt;
  document_ = std::make_unique<ApfReader>();
  if (const int rc = document_->Open(name); rc < 0) {
    document_.reset();
    return rc;
  }
  pageCount_ = document_->Header().PageCount;
  return 0;
}

void FaxSession::CloseDocument() {
  document_.reset();
  coverApf_.reset();
  coverLines_.clear();
  sendingCoverText_ = false;
}

ApfReader* FaxSession::CurrentReader() {
  if (coverInProgress_) return coverApf_.get();
  return document_.get();
}

bool FaxSession::MorePagesFollow() const {
  return !faxFile_.empty() && (coverInProgress_ || currentPage_.load() < pageCount_.load());
}

int FaxSession::NextSendPage(bool again) {
  if (!again) {
    if (coverInProgress_) {
      coverApf_.reset();
      coverLines_.clear();
      sendingCoverText_ = false;
      coverInProgress_ = false;
      coverFile_.clear();
    } else {
      ++currentPage_;
    }
  }
  bytesTransferred_ = 0;
  if (coverInProgress_ || !document_) return 0;
  if (const int rc = document_->FindPage(static_cast<unsigned>(currentPage_.load()), pageHeader_); rc < 0) return rc;
  const char resolution = pageHeader_.HighRes() ? '1' : '0';
  // Reported only: the session goes on at the resolution it agreed.
  if (previousResolution_ != ' ' && previousResolution_ != resolution) ReportNotice(ecFaxMixedResolution);
  previousResolution_ = resolution;
  return 0;
}

std::string FaxSession::ExpandMacros(const std::string& text) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && text[end] != ' ') ++end;
    const char tag = end > i + 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))) : 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64] = {};
    switch (tag) {
      case 'D': std::strftime(buffer, sizeof buffer, "%x", &local); out += buffer; break;
      case 'T': std::strftime(buffer, sizeof buffer, "%H:%M", &local); out += buffer; break;
      case 'I': out += StationID; break;
      case 'P': out += std::to_string(coverInProgress_ ? 1 : currentPage_.load() + coverPages_); break;
      case 'N': out += std::to_string(pageCount_.load() + coverPages_); break;
      case 'S': out += HeaderTitle; break;
      case 'R': out += HeaderRecipient; break;
      case 'F': out += HeaderSender; break;
      default: break;
    }
    i = end;
  }
  return out;
}

void FaxSession::AppendRow(const std::uint8_t* data, std::size_t length, bool pad) {
  for (std::size_t i = 0; i < length; ++i) {
    pending_.push_back(data[i]);
    if (data[i] == kDle) pending_.push_back(kDle);
  }
  // Zeros before the next EOL are fill: they make the row last the receiver's scan time.
  if (pad && static_cast<int>(length) < minRowBytes_) pending_.insert(pending_.end(), minRowBytes_ - length, 0);
}

void FaxSession::AppendTextRows(const std::string& text, bool large) {
  const int width = pageWide_ ? 2048 : 1728;
  const FaxFont font(large ? ffStandard : ffSmall, pageFine_);
  std::vector<std::uint8_t> raster(static_cast<std::size_t>(width / 8));
  std::vector<std::uint8_t> coded(MaxCodedLineBytes(width));
  for (int row = 0; row < font.Rows(); ++row) {
    std::fill(raster.begin(), raster.end(), 0);
    font.RenderRow(text, row, raster.data(), raster.size() - kHeaderLeftMargin / 8);
    const std::size_t n = CodeRasterLine(raster.data(), raster.size(), width, kHeaderLeftMargin, false, coded.data());
    AppendRow(coded.data(), n, true);
  }
}

void FaxSession::SendPageStart() {
  modemText_.clear();
  pending_.clear();
  pendingAt_ = 0;
  pageDataDone_ = false;
  const std::vector<std::uint8_t> blank = TopMarginLine(pageWide_ ? 2048 : 1728);
  for (int i = 0; i < kBlankLines; ++i) AppendRow(blank.data(), blank.size(), true);
  if (!HeaderLine.empty()) AppendTextRows(ExpandMacros(HeaderLine), false);
  const int used = std::max(0, OutBuffUsed(port_));
  const int fill = std::min(BufferMinimum - used - static_cast<int>(pending_.size()), kBufferRoom);
  if (fill > 0) pending_.insert(pending_.end(), static_cast<std::size_t>(fill), 0);
  SetState(coverInProgress_ ? SendState::CoverPage : SendState::DocumentPage);
}

void FaxSession::SendCoverPage() {
  if (coverIsApf_) {
    coverApf_ = std::make_unique<ApfReader>();
    if (const int rc = coverApf_->Open(coverFile_); rc < 0) return FailWith(rc);
    if (const int rc = coverApf_->FindPage(1, pageHeader_); rc < 0) return FailWith(rc);
    SetState(SendState::DocumentPage);
    return;
  }
  std::ifstream in(coverFile_, std::ios::binary);
  if (!in) return FailWith(ecFileNotFound);
  coverLines_.clear();
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    coverLines_.push_back(line.substr(0, 255));
  }
  coverLine_ = 0;
  sendingCoverText_ = true;
  bytesTransferred_ = 0;
  pageLength_ = 0;
  statusDue_ = true;
  SetState(SendState::PageData);
  SendPageData(Event::None);
}

bool FaxSession::ProducePageData(int& rc) {
  rc = 0;
  if (sendingCoverText_) {
    if (coverLine_ < coverLines_.size()) {
      AppendTextRows(ExpandMacros(coverLines_[coverLine_++]), true);
      return true;
    }
    const std::vector<std::uint8_t> rtc = ReturnToControl();
    AppendRow(rtc.data(), rtc.size(), false);
    sendingCoverText_ = false;
    pageDataDone_ = true;
    return true;
  }
  ApfReader* reader = CurrentReader();
  if (!reader) {
    pageDataDone_ = true;
    return false;
  }
  std::size_t got = 0;
  rc = reader->ReadPageData(block_.data(), got);
  if (rc < 0) return false;
  if (got == 0) {
    pageDataDone_ = true;
    return false;
  }
  AppendRow(block_.data(), got, pageHeader_.BlockForm());
  bytesTransferred_ = static_cast<long>(reader->PageBytesConsumed());
  return true;
}

// What a Class 1 modem says while it sends page data is flow control or a result: a result
// line (the call dropped, the modem failed) ends the page at once with its error, rather than
// after the data time-out. 0 while nothing is said.
int FaxSession::ModemTextInPageData() {
  std::uint8_t c = 0;
  while (CharReady(port_) == 1 && GetChar(port_, c) == 0) {
    if (c == '\r' || c == '\n') {
      const std::string line = std::move(modemText_);
      modemText_.clear();
      if (line.find("NO CARRIER") != std::string::npos) return ecFaxNoCarrier;
      if (line.find("ERROR") != std::string::npos) return ecFaxBadModemResult;
    } else if (c >= 32 && c < 127 && modemText_.size() < kResponseCap) {
      modemText_ += static_cast<char>(c);
    }
  }
  return 0;
}

void FaxSession::SendPageData(Event event) {
  if (event == Event::Data) {
    if (IsClass2()) {
      DiscardWaiting();
    } else if (const int error = ModemTextInPageData(); error != 0) {
      FailWith(error);
    }
    return;
  }
  if (event == Event::Timeout) return FailWith(ecTimeout);
  int blocks = 0;
  bool waitUsed = false;
  for (;;) {
    const int used = OutBuffUsed(port_);
    const int free = OutBuffFree(port_);
    if (used < 0) return FailWith(used);
    if (free < 0) return FailWith(free);
    if (pendingAt_ < pending_.size()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(pending_.size() - pendingAt_, kBufferRoom));
      if (free < chunk) break;
      if (const int rc = PutBlock(port_, pending_.data() + pendingAt_, chunk); rc < 0) return FailWith(rc);
      pendingAt_ += static_cast<std::size_t>(chunk);
      if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
      }
      continue;
    }
    if (pageDataDone_) break;
    if (blocks >= MaxSendCount) break;
    if (used > BufferMinimum) {
      waitUsed = true;
      break;
    }
    if (free < kBufferRoom) break;
    int rc = 0;
    ProducePageData(rc);
    if (rc < 0) return FailWith(rc);
    ++blocks;
  }
  if (pageDataDone_ && pending_.empty()) {
    const std::vector<std::uint8_t> end = IsClass2() ? Class2PageEndBytes() : std::vector<std::uint8_t>{kDle, kEtx};
    if (const int rc = PutBlock(port_, end.data(), static_cast<int>(end.size())); rc < 0) return FailWith(rc);
    SetStatus(fpSendPage);
    SetStatusTrigger(port_, bufferFree_, 0, false);
    SetStatusTrigger(port_, bufferUsed_, 0, true);
    ArmTimeout(kDataTimeout);
    SetState(SendState::PageEnd);
    return;
  }
  if (StateTrace) {
    StateTrace("page data: pending " + std::to_string(pending_.size() - pendingAt_) + " used " +
               std::to_string(OutBuffUsed(port_)) + " free " + std::to_string(OutBuffFree(port_)) + " blocks " +
               std::to_string(blocks) + " sent " + std::to_string(bytesTransferred_.load()));
  }
  if (waitUsed) {
    SetStatusTrigger(port_, bufferUsed_, BufferMinimum, true);
  } else {
    SetStatusTrigger(port_, bufferFree_, kBufferRoom, true);
  }
  ArmTimeout(kDataTimeout);
}

// ---------------------------------------------------------------------------------------------
// Receiving.

int FaxSession::CreateReceiveFile() {
  faxFile_.clear();
  SendToOwner(MsgFaxName, 0);
  if (faxFile_.empty()) return ecNoFilename;
  writer_ = std::make_unique<TApfWriter>();
  // Confirmed pages must be in a file under its own name at once: a new file, never a replacement.
  if (const int rc = writer_->Create(faxFile_, TApfWriter::Mode::kNewFile); rc < 0) {
    writer_.reset();
    return rc;
  }
  pagesReceived_ = 0;
  lastReceivedPages_ = 0;
  pagesCut_ = 0;
  std::scoped_lock lock(textMutex_);
  lastReceivedFile_ = faxFile_;
  return 0;
}

void FaxSession::StartReceivePage() {
  ++currentPage_;
  receiveBuffer_.clear();
  receiveDle_ = false;
  pageCut_ = false;
  bytesTransferred_ = 0;
  pageOpen_ = true;
}

void FaxSession::ReceivePageData(Event event) {
  if (event == Event::Timeout && IsClass2()) return FailWith(ecTimeout);
  if (event == Event::Timeout) {
    if (bytesTransferred_.load() == 0) {
      // A carrier without a page: the page was missed (its start came before our AT+FRM). It
      // is not confirmed; the post-page message that follows it is answered with RTN.
      PutChar(port_, ' ');
      pageOpen_ = false;
      return ListenForRepeat();
    }
    // A page's carrier brings fill while it lasts; ten seconds of silence mean it has gone without
    // the modem saying so. End the receive command and hear what the sender says next.
    PutChar(port_, ' ');
    SetStatus(fpGetPage);
    Command("AT+FRH=3");
    ArmTimeout(kFrameWait);
    SetState(ReceiveState::AwaitPostPage);
    return;
  }
  std::uint8_t c = 0;
  for (int n = 0; n < kReceiveReadCap && CharReady(port_) == 1; ++n) {
    if (GetChar(port_, c) != 0) break;
    // A page starts with an EOL, whose first eight bits are zeros in either bit order: what
    // comes before it is the modem's text (a session report given after CONNECT), not data.
    if (c2PageText_) {
      if (c != 0 && c != kDle) {
        Class2TextByte(c);
        continue;
      }
      c2PageText_ = false;
    }
    if (receiveDle_) {
      receiveDle_ = false;
      if (c == kEtx) {
        if (IsClass2()) return Class2ReceivedPageEnd();
        SetStatus(fpGetPage);
        ResetResponse();
        if (Options & foSoftwareFlow) ClearSwFlow(port_);
        SetState(ReceiveState::PageCarrierLost);
        return;
      }
      if (c != kDle) {
        // A DLE before anything but DLE or ETX is dropped.
        StoreReceived(c);
        continue;
      }
    } else if (c == kDle) {
      receiveDle_ = true;
      continue;
    }
    StoreReceived(c);
    if (c == '\n' && !IsClass2()) {
      if (const int error = ModemTextEndsPage(); error != 0) return FailWith(error);
    }
  }
  if (StateTrace) StateTrace("page data: received " + std::to_string(bytesTransferred_.load()));
  if (IsClass2() && Class2PageOverrun()) return;
  ArmTimeout(kResponseTimeout);
}

// A Class 1 modem ends page data with DLE ETX. A result line in the data instead means that the
// modem has left the page (the carrier dropped, the modem failed): the page ends now, with what
// the line says, rather than after the data time-out. Page data never holds a whole result line
// framed by CR LF on both sides, except by a chance too small to count.
int FaxSession::ModemTextEndsPage() const {
  static constexpr std::pair<std::string_view, int> kEndings[] = {
      {"\r\nNO CARRIER\r\n", ecFaxNoCarrier},
      {"\r\nERROR\r\n", ecFaxBadModemResult},
  };
  for (const auto& [text, error] : kEndings) {
    if (receiveBuffer_.size() >= text.size() &&
        std::equal(text.begin(), text.end(), receiveBuffer_.end() - static_cast<long>(text.size()))) {
      return error;
    }
  }
  return 0;
}

void FaxSession::StoreReceived(std::uint8_t c) {
  if (static_cast<long>(receiveBuffer_.size()) >= kMaxReceivedPageBytes) {
    pageCut_ = true;
    return;
  }
  receiveBuffer_.push_back(c);
  ++bytesTransferred_;
}

int FaxSession::CompleteReceivedPage() {
  if (!writer_) return ecNotOpen;
  pageOpen_ = false;
  writer_->SetPageFormat(fine_.load(), wide_.load(), false);
  // Class 2 modems mostly hand received data over in the reverse of the line's bit order (the
  // order of the fax file, of Class 1 and of 2.0); sent data they take in line order.
  if (FaxClass.load() == fcClass2 && Class2DataReversed(receiveBuffer_.data(), receiveBuffer_.size())) {
    for (std::uint8_t& b : receiveBuffer_) b = static_cast<std::uint8_t>(t4::ReverseBits(b, 8));
  }
  if (const int rc = writer_->WriteRaw(receiveBuffer_.data(), receiveBuffer_.size()); rc < 0) return rc;
  if (const int rc = writer_->EndPage(); rc < 0) return rc;
  // The header on the disk counts the page too, so that a crash or a later write failure after
  // the confirmation still leaves a file that opens with every confirmed page. Written through
  // the descriptor the file was created with: the name may lead elsewhere by now.
  if (const int rc = writer_->CommitPages(RemoteID()); rc < 0) return rc;
  receiveBuffer_.clear();
  if (pageCut_) ++pagesCut_;
  ++pagesReceived_;
  lastReceivedPages_ = pagesReceived_.load();
  return 0;
}

void FaxSession::CloseReceiveFile(bool) {
  if (!writer_) return;
  if (pagesReceived_.load() == 0) {
    // Nothing was confirmed: the writer deletes its file.
    writer_.reset();
    std::scoped_lock lock(textMutex_);
    lastReceivedFile_.clear();
    return;
  }
  // A page that was not confirmed never reaches the file; the confirmed ones stay.
  writer_->Close(RemoteID());
  writer_.reset();
  pageOpen_ = false;
}

}  // namespace quillon
