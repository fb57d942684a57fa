#include "app/receive_mode.h"

#include <QDateTime>
#include <filesystem>

#include "app/fax_journal.h"
#include "app/fax_tables.h"
#include "app/fax_trace_choice.h"
#include "app/forms.h"
#include "app/qt_message_pump.h"
#include "db/dbf_format.h"
#include "errors/errors.h"
#include "errors/messages.h"
#include "fax/fax_timing.h"
#include "modemtools/modem_probe.h"
#include "platform/app_dir.h"
#include "platform/ticks.h"

namespace quillon {

const QString kWaitingText = QStringLiteral("Waiting for incoming faxes...");

TReceiveMode::TReceiveMode(TFaxStore& store, std::string folder, QWidget* statusOwner)
    : store_(store), folder_(std::move(folder)), statusWindow_(std::make_unique<TStandardFaxDisplay>(statusOwner)) {
  Tell = [](const QString& text) { InfoBox(text); };
  port_ = std::make_unique<TComPort>();
  SetupUtilityPort(*port_);
  port_->SetTraceName(AppDir() + "QLNRECV.TRC");
  port_->SetLogName(AppDir() + "QLNRECV.LOG");
  port_->SetTracing(tlOn);
  port_->SetLogging(tlOn);
  receiveFax_ = std::make_unique<TReceiveFax>();
  receiveFax_->SetComPort(port_.get());
  receiveFax_->SetFaxFileExt("APF");
  receiveFax_->SetConstantStatus(true);
  receiveFax_->SetDestinationDir(folder_);
  receiveFax_->SetNamingMethod(1);
  history_ = std::make_unique<THistoryLog>();
  receiveFax_->SetFaxLog(history_.get());
  statusWindow_->SetFax(receiveFax_.get());
  receiveFax_->OnFaxAccept = [this](TCustomAbstractFax&, bool& accept) {
    ReceivingNow = true;
    LastFaxError = 0;
    // With the status shown constantly, only the session's first report says "first": the
    // count of the fax before must not be carried into this one.
    PagesReceived = 0;
    accept = true;
    if (StateChanged) StateChanged();
  };
  receiveFax_->OnFaxError = [this](TCustomAbstractFax&, int code) { LastFaxError = code; };
  // The engine ends on its own only when it cannot go on: the modem went away.
  receiveFax_->OnFaxFinish = [this](TCustomAbstractFax&, int code) {
    if (!ReceiveMode || code != ecDeviceRead) return;
    ClosePort();
    ReceiveMode = false;
    ReceivingNow = false;
    const QString text = QStringLiteral("Receive mode stopped: the modem has gone away (unplugged, switched off or closed)");
    if (ShowStatus) ShowStatus(text);
    if (StateChanged) StateChanged();
    Tell(text);
  };
  receiveFax_->OnFaxStatus = [this](TCustomAbstractFax&, bool first, bool last) {
    FaxStatus(first, last);
    if (StateChanged) StateChanged();
  };
  receiveFax_->OnFaxLog = [this](TCustomAbstractFax&, TFaxLogCode code) {
    FaxLog(code);
    if (StateChanged) StateChanged();
  };
}

TReceiveMode::~TReceiveMode() {
  // The window that showed the status may be on its way out too.
  ShowStatus = nullptr;
  if (ReceiveMode) Stop();
  statusWindow_->SetFax(nullptr);
  receiveFax_->SetFaxLog(nullptr);
  receiveFax_.reset();
  ClosePort();
}

void TReceiveMode::ClosePort() {
  try {
    port_->SetOpen(false);
  } catch (const std::exception&) {
    // Closed as far as it goes.
  }
}

bool TReceiveMode::Start(const TSettings& s) {
  if (changing_) return false;
  changing_ = true;
  stopAsked_ = false;
  const bool started = StartPort(s);
  changing_ = false;
  if (started && stopAsked_) {
    Stop();
    return false;
  }
  return started;
}

bool TReceiveMode::StartPort(const TSettings& s) {
  LastFaxError = 0;
  ReceiveMode = true;
  port_->SetPorts(s.Ports);
  port_->SetComNumber(std::max(0, s.ComPort) + 1);
  TReceiveFax& fax = *receiveFax_;
  fax.SetFaxClass(static_cast<TFaxClass>(s.FaxClass + 1));
  fax.SetStationID(s.UserFax);
  fax.SetAnswerOnRing(s.AnswerOnRing);
  if (!s.InitString.empty()) fax.SetModemInit(WithAtPrefix(s.InitString));
  try {
    std::string message;
    if (!OpenPortWithMessage(*port_, message)) {
      Tell(QString::fromStdString(message).replace(QLatin1Char('\r'), QLatin1Char('\n')));
      throw std::runtime_error(message);
    }
    if (s.ResetAlways && !s.ResetString.empty()) {
      if (ShowStatus) ShowStatus(QStringLiteral("Sending reset string..."));
      ProcessMessages();
      std::string reset = s.ResetString;
      SendResetString(*port_, reset);
    }
    ApplyFaxTrace(fax);
    fax.StartReceive();
  } catch (const std::exception&) {
    ClosePort();
    ReceiveMode = false;
    return false;
  }
  return true;
}

void TReceiveMode::Stop() {
  if (changing_) {
    stopAsked_ = true;
    try {
      if (receiveFax_->Running()) receiveFax_->CancelFax();
    } catch (const std::exception&) {
    }
    return;
  }
  changing_ = true;
  // Hanging up can take the engine a moment: the user sees that the click was taken.
  if (ShowStatus) ShowStatus(QStringLiteral("Stopping receive mode..."));
  ProcessMessages();
  try {
    if (receiveFax_->Running()) receiveFax_->CancelFax();
  } catch (const std::exception&) {
  }
  // The engine takes the cancel on its own thread and hangs up, its pauses counted in the
  // program's time; the port is closed once it has let go, or at the engine's own limit.
  const std::int64_t deadline = ClockMs() + fax_timing::kHangUpLimitMs;
  while (receiveFax_->Running() && ClockMs() < deadline) ProcessMessages();
  ClosePort();
  statusWindow_->hide();
  ReceiveMode = false;
  ReceivingNow = false;
  changing_ = false;
}

void TReceiveMode::FaxStatus(bool first, bool last) {
  TReceiveFax& fax = *receiveFax_;
  if (first) PagesReceived = 0;
  PagesReceived = std::max(PagesReceived, fax.CurrentPage());
  QString text = FaxStatusShown(fax);
  // The caller is named only during its call: the identifier of the call before is no news.
  const QString remote = QString::fromStdString(fax.RemoteID()).trimmed();
  if (ReceivingNow && !remote.isEmpty()) text += QStringLiteral(" [ from %1 page %2]").arg(remote).arg(fax.CurrentPage());
  if (ShowStatus) ShowStatus(text);
  if (last) ReceivingNow = false;
  // The status window is up for the length of a call; waiting for the next one needs none.
  if (ReceivingNow) {
    if (!statusWindow_->isVisible()) {
      statusWindow_->Reset();
      statusWindow_->show();
    }
    statusWindow_->UpdateValues();
  } else {
    statusWindow_->hide();
  }
}

std::string TReceiveMode::IncompleteNote(int pages, const std::string& reason) {
  std::string note = "Incomplete: " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + " received, " + reason;
  return note.substr(0, 60);
}

bool TReceiveMode::AddRow(const std::string& file, int pages, const std::string& note) {
  db::TTable& table = store_.RecFaxTable;
  try {
    const QDateTime now = QDateTime::currentDateTime();
    table.Append();
    table.FieldByName("DATEREC").SetAsDate(db::DaysFromYmd(db::Today()));
    table.FieldByName("TIMEREC").SetAsString(now.toString(QStringLiteral("HH:mm")).toStdString());
    table.FieldByName("FROM").SetAsString(QString::fromStdString(receiveFax_->RemoteID()).trimmed().left(20).toStdString());
    store_.PutPageCount(table, pages);
    table.FieldByName("FAXFILE").SetAsString(std::filesystem::path(file).filename().string());
    table.FieldByName("NOTES").SetAsString(note);
    table.Post();
    LastRecordNo = table.RecNo();
  } catch (const std::exception& e) {
    try {
      table.Cancel();
    } catch (const std::exception&) {
    }
    Tell(QStringLiteral("A received fax could not be recorded; its file is kept as %1:\n%2")
             .arg(QString::fromStdString(file), QString::fromStdString(e.what())));
    return false;
  }
  ProcessMessages();
  store_.RecTableCloseAndOpen();
  ProcessMessages();
  if (FaxRecorded) FaxRecorded();
  return true;
}

void TReceiveMode::FaxLog(TFaxLogCode code) {
  TReceiveFax& fax = *receiveFax_;
  if (code == lfReceiveOk || code == lfReceiveFail) {
    statusWindow_->hide();
    // The call's last words go; the line is waiting again.
    if (ShowStatus) ShowStatus(kWaitingText);
  }
  if (code == lfReceiveOk) {
    ReceivingNow = false;
    const std::string file = fax.ReceivedFile().empty() ? fax.FaxFile() : fax.ReceivedFile();
    AddRow(file, std::max(PagesReceived, fax.PagesReceived()), "");
  } else if (code == lfReceiveFail) {
    ReceivingNow = false;
    std::string reason = LastFaxError == 0 ? std::string() : ErrorMsg(LastFaxError);
    if (reason.empty()) reason = "Unknown error";
    LastFaxError = 0;
    // Pages the sender was told had arrived are the user's: the file is kept with what came
    // complete and listed with a note. Only a file without one complete page goes.
    const int kept = fax.PagesReceived();
    const std::string keptFile = fax.ReceivedFile();
    if (kept > 0 && !keptFile.empty() && std::filesystem::exists(keptFile)) {
      AddRow(keptFile, kept, IncompleteNote(kept, reason));
      Tell(QStringLiteral("Failed to receive incoming fax:\n\n%1\n\nThe %2 received are kept in the list.")
               .arg(QString::fromStdString(reason), kept == 1 ? QStringLiteral("page") : QStringLiteral("%1 pages").arg(kept)));
    } else {
      Tell(QStringLiteral("Failed to receive incoming fax:\n\n") + QString::fromStdString(reason));
      const std::string partial = fax.FaxFile();
      std::error_code ignored;
      if (!partial.empty()) std::filesystem::remove(partial, ignored);
    }
  }
}

}  // namespace quillon
