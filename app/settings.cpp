/*
 * Keeps one program-wide TSettings and moves it to and from QLN.INI in the program's folder.
 * LoadSettings reads each key with the matching field of a default-built TSettings as its
 * fallback, and puts a port out of range back to COM1 with a note. StoreSettings writes every key
 * back, and SaveSettingsTo applies it through IniFile::Update. The parameterless forms tie both to
 * Settings() and SettingsPath(). The rate helpers map between a bps value and its place in the
 * transfer-rate choice list.
 */
#include "app/settings.h"

#include <array>

#include "platform/app_dir.h"
#include "platform/ini_file.h"

namespace quillon {

namespace {
// The position of a rate here is its index in the transfer-rate choice list.
constexpr std::array<int, 6> kRates{2400, 4800, 7200, 9600, 12000, 14400};
// Index 3 is 9600, the same as the MaximumBPS default in TSettings.
constexpr int kDefaultRateIndex = 3;
}  // namespace

// A function-local static: built on the first call and then shared by every caller; it holds the
// struct defaults until LoadSettings fills it.
TSettings& Settings() {
  static TSettings settings;
  return settings;
}

std::string SettingsPath() { return AppDir() + "QLN.INI"; }

void LoadSettings(TSettings& s, const IniFile& ini) {
  // d supplies each key's fallback, so both a new TSettings and this load draw on the same
  // defaults.
  const TSettings d;
  s.ReceiveWav = ini.ReadString("Receive", "Wav", d.ReceiveWav);
  s.ReceiveAtStartup = ini.ReadBool("Receive", "AtStartup", d.ReceiveAtStartup);
  s.AnswerOnRing = ini.ReadInteger("Receive", "AnswerOnRing", d.AnswerOnRing);
  s.BlindDial = ini.ReadBool("Dialing", "BlindDial", d.BlindDial);
  s.IgnoreBusy = ini.ReadBool("Dialing", "IgnoreBusy", d.IgnoreBusy);
  s.UserFax = ini.ReadString("User", "Fax", d.UserFax);
  s.UserName = ini.ReadString("User", "Name", d.UserName);
  s.DialPrefix = ini.ReadString("Dialing", "DialPrefix", d.DialPrefix);
  s.InitString = ini.ReadString("Modem", "InitString", d.InitString);
  s.DialAttempts = ini.ReadInteger("Dialing", "DialAttempts", d.DialAttempts);
  s.RetryWait = ini.ReadInteger("Dialing", "RetryWait", d.RetryWait);
  s.ComPort = ini.ReadInteger("Modem", "ComPort", d.ComPort);
  // Rebuilt on every load, so notes from an earlier load do not carry over.
  s.LoadNotes.clear();
  // A port this program cannot offer (a hand-edited file, another version's) is COM1 until
  // the user chooses; -1 stays "never chosen".
  if (s.ComPort < -1 || s.ComPort >= kComPortCount) {
    // The widening to long long keeps the +1 from overflowing; for example, 7 reads "COM8" and -5
    // reads "COM-4".
    s.LoadNotes.push_back("The port COM" + std::to_string(static_cast<long long>(s.ComPort) + 1) +
                          " in QLN.INI is not one of COM1 to COM6: COM1 is used until another is chosen in "
                          "Preferences.");
    // Ports count from 0, so 0 is COM1.
    s.ComPort = 0;
  }
  s.FaxClass = ini.ReadInteger("Modem", "FaxClass", d.FaxClass);
  s.ToneOrPulse = ini.ReadInteger("Dialing", "ToneOrPulse", d.ToneOrPulse);
  s.DialTimeout = ini.ReadInteger("Dialing", "Timeout", d.DialTimeout);
  s.MaximumBPS = ini.ReadInteger("Modem", "MaximumBPS", d.MaximumBPS);
  s.ResetString = ini.ReadString("Resetting", "String", d.ResetString);
  s.ResetAlways = ini.ReadBool("Resetting", "Always", d.ResetAlways);
  s.FontName = ini.ReadString("Default Font", "Name", d.FontName);
  s.FontSize = ini.ReadInteger("Default Font", "Size", d.FontSize);
  s.FontBold = ini.ReadBool("Default Font", "Bold", d.FontBold);
  s.FontItalic = ini.ReadBool("Default Font", "Italic", d.FontItalic);
  s.FontUnderline = ini.ReadBool("Default Font", "Underline", d.FontUnderline);
  s.HintsOn = ini.ReadBool("Hints", "On", d.HintsOn);
  s.Ports = LoadComPorts(ini);
}

void StoreSettings(const TSettings& s, IniFile& ini) {
  ini.WriteString("Receive", "Wav", s.ReceiveWav);
  ini.WriteBool("Receive", "AtStartup", s.ReceiveAtStartup);
  ini.WriteInteger("Receive", "AnswerOnRing", s.AnswerOnRing);
  ini.WriteString("User", "Fax", s.UserFax);
  ini.WriteString("User", "Name", s.UserName);
  ini.WriteString("Dialing", "DialPrefix", s.DialPrefix);
  ini.WriteString("Modem", "InitString", s.InitString);
  ini.WriteInteger("Dialing", "DialAttempts", s.DialAttempts);
  ini.WriteInteger("Dialing", "RetryWait", s.RetryWait);
  ini.WriteBool("Dialing", "BlindDial", s.BlindDial);
  ini.WriteBool("Dialing", "IgnoreBusy", s.IgnoreBusy);
  ini.WriteInteger("Modem", "ComPort", s.ComPort);
  ini.WriteInteger("Modem", "FaxClass", s.FaxClass);
  ini.WriteInteger("Dialing", "ToneOrPulse", s.ToneOrPulse);
  ini.WriteInteger("Dialing", "Timeout", s.DialTimeout);
  ini.WriteString("Default Font", "Name", s.FontName);
  ini.WriteInteger("Default Font", "Size", s.FontSize);
  ini.WriteBool("Default Font", "Bold", s.FontBold);
  ini.WriteBool("Default Font", "Italic", s.FontItalic);
  ini.WriteBool("Default Font", "Underline", s.FontUnderline);
  ini.WriteInteger("Modem", "MaximumBPS", s.MaximumBPS);
  ini.WriteString("Resetting", "String", s.ResetString);
  ini.WriteBool("Resetting", "Always", s.ResetAlways);
  ini.WriteBool("Hints", "On", s.HintsOn);
  SaveComPorts(s.Ports, ini);
}

// The IniFile built from the path lives until the end of this statement, which is long enough for
// the load.
void LoadSettings() { LoadSettings(Settings(), IniFile(SettingsPath())); }

void SaveSettings() { SaveSettingsTo(Settings(), SettingsPath()); }

// Only reads the settings it is given, so a failed write leaves them unchanged.
void SaveSettingsTo(const TSettings& settings, const std::string& path) {
  // Read again first: window placements and the user's own lines live in the same file.
  if (!IniFile::Update(path, [&settings](IniFile& ini) { StoreSettings(settings, ini); })) {
    throw SettingsWriteError("Unable to write to " + path);
  }
}

// Linear search; a rate not in the list, such as 19200, gives index 3, the 9600 entry.
int RateListIndex(int bps) {
  for (std::size_t i = 0; i < kRates.size(); ++i) {
    if (kRates[i] == bps) return static_cast<int>(i);
  }
  return kDefaultRateIndex;
}

// An index outside 0 to 5 gives 9600, so RateOfListIndex(RateListIndex(x)) is x for listed rates
// and 9600 for any other.
int RateOfListIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kRates.size())) return kRates[kDefaultRateIndex];
  return kRates[static_cast<std::size_t>(index)];
}

}  // namespace quillon
