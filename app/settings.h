// The program-wide settings held in QLN.INI in the data folder.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com_ports.h"

namespace quillon {

class IniFile;

struct TSettings {
  // "Receive"
  std::string ReceiveWav;
  bool ReceiveAtStartup = false;
  int AnswerOnRing = 1;
  // "Dialing"
  bool BlindDial = false;
  bool IgnoreBusy = false;
  std::string DialPrefix;
  int DialAttempts = 3;
  int RetryWait = 60;  // seconds
  int ToneOrPulse = 0;  // 0 tone, 1 pulse
  int DialTimeout = 60;  // seconds; key "Timeout"
  // "User"
  std::string UserFax;
  std::string UserName;
  // "Modem"
  std::string InitString;
  int ComPort = -1;  // counted from 0; -1 until a port was ever chosen
  int FaxClass = 0;  // 0 detect, 1 class 1, 2 class 2, 3 class 2.0
  int MaximumBPS = 9600;
  // "Resetting"
  std::string ResetString = "AT&F";
  bool ResetAlways = false;
  // "Default Font"
  std::string FontName = "Arial";
  int FontSize = 10;
  bool FontBold = false;
  bool FontItalic = false;
  bool FontUnderline = false;
  // "Hints"
  bool HintsOn = true;
  // "Ports"
  ComPortMap Ports;

  // What loading had to set right (a port outside COM1 to COM6), one sentence each; not saved.
  std::vector<std::string> LoadNotes;
};

class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program-wide values.
TSettings& Settings();

std::string SettingsPath();  // AppDir + "QLN.INI"

void LoadSettings(TSettings& settings, const IniFile& ini);
// Writes every key into the document in the program's fixed order; other sections stay.
void StoreSettings(const TSettings& settings, IniFile& ini);

// The program-wide forms, on SettingsPath(). SaveSettings throws SettingsWriteError with
// "Unable to write to <path>" when the file cannot be written; the values in memory stay.
void LoadSettings();
void SaveSettings();
void SaveSettingsTo(const TSettings& settings, const std::string& path);

// The transfer-rate choice list: 2400, 4800, 7200, 9600, 12000, 14400.
int RateListIndex(int bps);
int RateOfListIndex(int index);

}  // namespace quillon
