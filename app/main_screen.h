// The main window: the lists of sent and received faxes and every command of the program.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QModelIndex;
class QTableView;
class QTimer;

namespace quillon {

class MessageWindow;
class TFaxStore;
class TTableModel;
struct TPreviousInstance;
class TJustOne;
class TSendFaxForm;
class TReceiveMode;

inline constexpr unsigned UM_CLOSEPROGRAM = 1024 + 42;
inline constexpr unsigned UM_FAXRECEIVED = 1024 + 43;

// The number of the program's own modem on the simulated line that scripts/start runs.
inline constexpr const char* kSampleFaxNumber = "100";

class TMainScreen : public QMainWindow {
  Q_OBJECT
 public:
  TMainScreen(const TPreviousInstance& instance, QWidget* parent = nullptr);
  ~TMainScreen() override;

  // The hidden window that takes the main window's private messages.
  unsigned MessageHandle() const;

  bool FirstActivation = true;
  bool OpenPreferencesAtStart = false;
  bool StartFailed = false;  // the tables could not be opened: the program ends without its window
  bool ReceiveMode = false;
  bool ReceivingNow = false;
  bool ClonePending = false;
  bool readFailureShown_ = false;  // one message box at a time for failed reads of a grid
  int LastPageCount = 0;

  // Exposed for the tests of the command states.
  QPushButton* Button(const QString& objectName) const;
  QAction* MenuEntry(const QString& objectName) const;
  QLabel* StatusLine() const { return status_; }
  int CurrentPage() const;
  TFaxStore& Store() const { return *store_; }
  QTableView* Grid(int page) const;

  // Renders the current fax of the fax table into a fax file and returns its name, "" when
  // that fails; set by the fax editor's page rendering. Until it is set, View on "Sent" is
  // not offered.
  std::function<std::string()> CreateFaxFile;
  // Called with the send dialog, filled, before it is shown (a simulated line sets its speed).
  std::function<void(TSendFaxForm&)> OnSendDialog;
  // The simulated line's control socket in the data folder.
  static QString SampleFaxChannel();
  // The port and receive component of receive mode.
  TReceiveMode& Receiver();

  // Whether a command is still running: a dialog of it open, or its modal loop not yet
  // returned. Closing the window waits for it.
  bool CommandRunning() const;

  // Shows a fax file (APF, or a TIFF file of fax pages) in the view/print window, as opened
  // from the desktop; a message box tells what went wrong.
  void OpenFaxFile(const QString& path);

 public slots:
  void SetButtons();
  void TabSet1Click(int index);
  void CloseButtonClick();
  void About1Click();
  void mnuShowHintClick();
  void BringToFront();
  void DeleteButtonClick();
  void mnuViewPrintClick();
  void mnuRebuildIndexesClick();
  void mnuPreferencesClick();
  void SendButtonClick();
  void ReceiveButtonClick();
  void mnuSampleFaxClick();
  void mnuModemResetClick();
  void mnuContentsClick();
  void mnuTroubleshootingClick();
  void NewbuttonClick();
  void EditButtonClick();
  void CloneButtonClick();
  void mnuCoverClick();
  void mnuPhoneBookClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Command {
    QPushButton* button = nullptr;
    QAction* entry = nullptr;
    bool built = false;  // commands arrive with the parts of the program that carry them out
  };

  void FormCreate();
  void FormActivate();
  bool FormCloseQuery();
  void FormClose();

  void createWidgets();
  void createMenus();
  QPushButton* addButton(const char* name, const QString& caption, const QString& hint);
  QAction* addEntry(QMenu* menu, const char* name, const QString& caption, const QString& hint,
                    const QKeySequence& shortcut = {});
  void setCommandEnabled(const Command& command, bool enabled);
  void handleMessage(unsigned msg);
  void createGrids();
  void wireEditorCommands();
  void selectCurrentRecord(int page);
  void followGridRow(int page, const QModelIndex& index);
  void showReadFailure(const QString& message);
  // Writes the outcome of sending into the fax's row (by record number); a message box says
  // when it cannot be written.
  void RecordSendResult(std::uint32_t row, const QString& result);
  // Whether a table has a current record; puts a table without one into natural order and one
  // with records back into its date order.
  bool TableHasRecord(int page);
  // The pointer and status line of a command, put back however it ends.
  class BusyScope;

  std::unique_ptr<TFaxStore> store_;
  TTableModel* faxModel_ = nullptr;
  TTableModel* recFaxModel_ = nullptr;
  std::unique_ptr<MessageWindow> messages_;
  std::unique_ptr<TReceiveMode> receiver_;
  // The received faxes that came in while the program ran and have not been viewed yet, by
  // record number; the Received tab shows how many.
  std::set<std::uint32_t> unread_;
  void ShowUnread();
  TJustOne* justOne_ = nullptr;
  int topLoopLevel_ = -1;  // the event loop level of the window's own events, once it is up
  QTimer* closeRetry_ = nullptr;

  QStackedWidget* NoteBook = nullptr;
  QTableView* FaxGrid = nullptr;
  QTableView* RecFaxGrid = nullptr;
  QTabBar* TabSet1 = nullptr;
  QLabel* status_ = nullptr;

  Command newCommand_, editCommand_, cloneCommand_, deleteCommand_, sendCommand_, viewCommand_,
      receiveCommand_, exitCommand_;
  QAction* mnuModemReset = nullptr;
  QAction* mnuCover = nullptr;
  QAction* mnuPhoneBook = nullptr;
  QAction* mnuRebuildIndexes = nullptr;
  QAction* mnuPreferences = nullptr;
  QAction* mnuContents = nullptr;
  QAction* mnuTroubleshooting = nullptr;
  QAction* mnuShowHint = nullptr;
  QAction* mnuSampleFax = nullptr;
};

}  // namespace quillon
