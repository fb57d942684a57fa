// Receive mode: the main window's port held open and its receive component waiting for calls;
// each fax that comes in becomes a row of the received table at once.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/settings.h"
#include "comm/com_port.h"
#include "fax/fax_components.h"
#include "fax/ui/fax_status.h"

namespace quillon {

class TFaxStore;

// What the status line says while receive mode waits for a call.
extern const QString kWaitingText;

class TReceiveMode {
 public:
  // `folder` holds the received fax files; the fax status window of a call belongs to
  // `statusOwner` (the main window).
  TReceiveMode(TFaxStore& store, std::string folder, QWidget* statusOwner = nullptr);
  ~TReceiveMode();

  // Opens the port and waits for calls; false (the reason told) when the port cannot be opened
  // or the component cannot start, and when a start or a stop is already under way.
  bool Start(const TSettings& settings);
  // Cancels whatever the component is doing and closes the port. Asked while receive mode is
  // starting (its modem preparation keeps the windows alive), it cancels the start, which then
  // ends by stopping.
  void Stop();

  bool ReceiveMode = false;
  bool ReceivingNow = false;
  int LastFaxError = 0;
  int PagesReceived = 0;

  // The progress line of a call.
  std::function<void(const QString& text)> ShowStatus;
  // A row was added for a fax that came in (complete or not); LastRecordNo is its record.
  std::function<void()> FaxRecorded;
  std::uint32_t LastRecordNo = 0;
  // Called after every event of a call, once the flags above are up to date.
  std::function<void()> StateChanged;
  // Where a failed reception is told; a message box unless replaced by the tests.
  std::function<void(const QString& text)> Tell;

  TReceiveFax& ReceiveFax1() { return *receiveFax_; }
  // The fax status window, shown while a call brings a fax.
  TStandardFaxDisplay& StatusWindow() { return *statusWindow_; }
  TComPort& ComPort1() { return *port_; }

  // The note of a row kept for a fax whose call ended early.
  static std::string IncompleteNote(int pages, const std::string& reason);

 private:
  void FaxStatus(bool first, bool last);
  void FaxLog(TFaxLogCode code);
  bool AddRow(const std::string& file, int pages, const std::string& note);
  void ClosePort();
  bool StartPort(const TSettings& settings);

  bool changing_ = false;   // a start or a stop is under way
  bool stopAsked_ = false;  // a stop was asked for during the start

  TFaxStore& store_;
  std::string folder_;
  std::unique_ptr<TComPort> port_;
  std::unique_ptr<TReceiveFax> receiveFax_;
  std::unique_ptr<TFaxLog> history_;
  std::unique_ptr<TStandardFaxDisplay> statusWindow_;
};

}  // namespace quillon
