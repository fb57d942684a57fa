#include "app/main_screen.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/about.h"
#include "app/forms.h"
#include "app/hints.h"
#include "app/qt_message_pump.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"

namespace quillon {

namespace {

constexpr int kSentPage = 0;
constexpr int kReceivedPage = 1;

QTableView* MakeGrid(const char* name) {
  auto* grid = new QTableView;
  grid->setObjectName(QString::fromLatin1(name));
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setShowGrid(true);
  grid->verticalHeader()->setVisible(true);  // the row indicator
  grid->horizontalHeader()->setVisible(true);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  return grid;
}

}  // namespace

TMainScreen::TMainScreen(const TPreviousInstance& instance, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainScreen"));
  setWindowTitle(QStringLiteral("Quillon "));
  setWindowIcon(QIcon(QStringLiteral(":/quillon/quillon.svg")));
  SetMainForm(this);
  messages_ = std::make_unique<MessageWindow>([this](const Message& m) {
    handleMessage(m.msg);
    return std::intptr_t{0};
  });
  createWidgets();
  createMenus();
  // The last component of the window.
  justOne_ = new TJustOne(instance, InstanceServerName(AppDir()), this);
  connect(justOne_, &TJustOne::showRequested, this, &TMainScreen::BringToFront);
  FormCreate();
}

TMainScreen::~TMainScreen() {
  if (MainForm() == this) SetMainForm(nullptr);
}

unsigned TMainScreen::MessageHandle() const { return messages_->Handle(); }

QPushButton* TMainScreen::addButton(const char* name, const QString& caption, const QString& hint) {
  auto* button = new QPushButton(caption);
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(hint);
  button->setStatusTip(hint);
  button->setFlat(true);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

QAction* TMainScreen::addEntry(QMenu* menu, const char* name, const QString& caption, const QString& hint,
                               const QKeySequence& shortcut) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(QString::fromLatin1(name));
  action->setStatusTip(hint);
  action->setToolTip(hint);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  return action;
}

void TMainScreen::createWidgets() {
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* buttonBar = new QWidget;
  buttonBar->setObjectName(QStringLiteral("ButtonBar"));
  auto* buttons = new QHBoxLayout(buttonBar);
  buttons->setContentsMargins(4, 4, 4, 4);
  newCommand_.button = addButton("Newbutton", QStringLiteral("&New"), QStringLiteral("Create a new fax"));
  editCommand_.button = addButton("EditButton", QStringLiteral("&Edit"), QStringLiteral("Edit the currently selected fax"));
  cloneCommand_.button = addButton("CloneButton", QStringLiteral("&Clone"), QStringLiteral("Clone the currently selected fax"));
  deleteCommand_.button = addButton("DeleteButton", QStringLiteral("&Delete"), QStringLiteral("Delete  the currently selected fax"));
  sendCommand_.button = addButton("SendButton", QStringLiteral("&Send"), QStringLiteral("Send the currently selected fax"));
  viewCommand_.button = addButton("ViewFaxButton", QStringLiteral("&View"),
                                  QStringLiteral("See a preview of and optionally  print the fax"));
  receiveCommand_.button = addButton("ReceiveButton", QStringLiteral("&Receive"), QStringLiteral("Start receiving faxes"));
  exitCommand_.button = addButton("Exitbutton", QStringLiteral("E&xit"), QStringLiteral("Exit the program"));
  for (Command* c : {&newCommand_, &editCommand_, &cloneCommand_, &deleteCommand_, &sendCommand_, &viewCommand_,
                     &receiveCommand_, &exitCommand_}) {
    buttons->addWidget(c->button);
  }
  buttons->addStretch(1);
  layout->addWidget(buttonBar);

  // The browse panel: a notebook of two pages, with the tab strip below it.
  NoteBook = new QStackedWidget;
  NoteBook->setObjectName(QStringLiteral("NoteBook"));
  FaxGrid = MakeGrid("FaxGrid");
  RecFaxGrid = MakeGrid("RecFaxGrid");
  NoteBook->addWidget(FaxGrid);
  NoteBook->addWidget(RecFaxGrid);
  layout->addWidget(NoteBook, 1);

  TabSet1 = new QTabBar;
  TabSet1->setObjectName(QStringLiteral("TabSet1"));
  TabSet1->setShape(QTabBar::RoundedSouth);
  TabSet1->addTab(QStringLiteral("Sent"));
  TabSet1->addTab(QStringLiteral("Received"));
  TabSet1->setExpanding(false);
  connect(TabSet1, &QTabBar::currentChanged, this, &TMainScreen::TabSet1Click);
  auto* tabStrip = new QHBoxLayout;
  tabStrip->setContentsMargins(4, 0, 4, 0);
  tabStrip->addWidget(TabSet1);
  tabStrip->addStretch(1);
  layout->addLayout(tabStrip);

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("status"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setAutoFillBackground(true);
  status_->setStyleSheet(QStringLiteral("QLabel { color: blue; background-color: silver; padding: 2px; }"));
  status_->setMinimumHeight(status_->fontMetrics().height() + 6);
  layout->addWidget(status_);

  setCentralWidget(central);
  resize(640, 420);

  exitCommand_.built = true;
  receiveCommand_.built = false;
  connect(exitCommand_.button, &QPushButton::clicked, this, &TMainScreen::CloseButtonClick);
}

void TMainScreen::createMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  newCommand_.entry = addEntry(file, "mnuNew", QStringLiteral("&New"), QStringLiteral("Create a new fax"));
  editCommand_.entry = addEntry(file, "mnuEdit", QStringLiteral("&Edit"), QStringLiteral("Edit the currently selected fax"));
  cloneCommand_.entry = addEntry(file, "mnuClone", QStringLiteral("Clone"), QStringLiteral("Clone the currently selected fax"));
  deleteCommand_.entry =
      addEntry(file, "mnuDelete", QStringLiteral("Delete"), QStringLiteral("Delete the currently selected fax"));
  file->addSeparator();
  sendCommand_.entry = addEntry(file, "mnuSendFax", QStringLiteral("Send Fax"), QStringLiteral("Send the currently selected fax"),
                                QKeySequence(Qt::CTRL | Qt::Key_S));
  receiveCommand_.entry = addEntry(file, "mnuReceiveFaxes", QStringLiteral("Receive Faxes"), QString(),
                                   QKeySequence(Qt::CTRL | Qt::Key_R));
  viewCommand_.entry = addEntry(file, "mnuViewPrint", QStringLiteral("View/Print Fax"),
                                QStringLiteral("See a preview of and optionally  print the fax"), QKeySequence(Qt::CTRL | Qt::Key_V));
  mnuModemReset = addEntry(file, "mnuModemReset", QStringLiteral("&Modem Reset"), QString());
  file->addSeparator();
  mnuCover = addEntry(file, "mnuCover", QStringLiteral("C&over Sheets"), QStringLiteral("Create or modify cover page templates"));
  mnuPhoneBook = addEntry(file, "mnuPhoneBook", QStringLiteral("&Phone Book"), QStringLiteral("Create or modify phone book entries"));
  mnuRebuildIndexes = addEntry(file, "mnuRebuildIndexes", QStringLiteral("Rebuild &Indexes"), QStringLiteral("Do this every 2 weeks "));
  mnuPreferences = addEntry(file, "mnuPreferences", QStringLiteral("P&references"), QStringLiteral("Set Quillon preferences"));
  file->addSeparator();
  exitCommand_.entry = addEntry(file, "mnuExit", QStringLiteral("E&xit"), QStringLiteral("Exit the program"),
                                QKeySequence(Qt::CTRL | Qt::Key_X));
  connect(exitCommand_.entry, &QAction::triggered, this, &TMainScreen::CloseButtonClick);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  mnuContents = addEntry(help, "mnuContents", QStringLiteral("Contents"), QStringLiteral("Open the Quillon help file"));
  QAction* about = addEntry(help, "mnuAbout", QStringLiteral("About"), QStringLiteral("Information about Quillon"));
  connect(about, &QAction::triggered, this, &TMainScreen::About1Click);
  mnuTroubleshooting = addEntry(help, "mnuTroubleshooting", QStringLiteral("Troubleshooting Tips"), QString());
  help->addSeparator();
  mnuShowHint = addEntry(help, "mnuShowHint", QStringLiteral("Show Hints"), QString());
  mnuShowHint->setCheckable(true);
  mnuShowHint->setChecked(true);
  connect(mnuShowHint, &QAction::triggered, this, &TMainScreen::mnuShowHintClick);
}

void TMainScreen::FormCreate() {
  FirstActivation = true;
  NoteBook->setCurrentIndex(kSentPage);

  OpenPreferencesAtStart = false;
  LoadSettings();
  if (Settings().ComPort == -1) {
    OpenPreferencesAtStart = true;
    Settings().ComPort = 0;
  }
  HintManager::Instance().TakeStatusDisplay(status_);

  ReceivingNow = false;
  ReceiveMode = false;
  // Already there on every start but the first.
  MakeFolders(AppDir() + "receive");

  mnuShowHint->setChecked(Settings().HintsOn);
  HintManager::Instance().SetShowHints(Settings().HintsOn);
}

void TMainScreen::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!FirstActivation) return;
  // Placement first, before the window reaches the screen; the rest once it is there.
  RestoreFormPlacement(this);
  SetButtons();
  FirstActivation = false;
  QTimer::singleShot(0, this, &TMainScreen::FormActivate);
}

void TMainScreen::FormActivate() {
  if (isMinimized()) {
    showMinimized();
  } else {
    BringToFront();
  }
  ProcessMessages();
}

void TMainScreen::BringToFront() {
  if (isMinimized()) {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
  }
  raise();
  activateWindow();
}

bool TMainScreen::FormCloseQuery() {
  if (ReceivingNow &&
      !AskYesNo(QStringLiteral("You are receiving a fax. Exit the program?"), QStringLiteral("Exit"))) {
    return false;
  }
  ProcessMessages();
  return true;
}

void TMainScreen::FormClose() {
  SetButtons();
  SaveFormPlacement(this);
}

void TMainScreen::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TMainScreen::handleMessage(unsigned msg) {
  if (msg == UM_CLOSEPROGRAM) close();
}

int TMainScreen::CurrentPage() const { return NoteBook->currentIndex(); }

QPushButton* TMainScreen::Button(const QString& objectName) const { return findChild<QPushButton*>(objectName); }

QAction* TMainScreen::MenuEntry(const QString& objectName) const { return findChild<QAction*>(objectName); }

void TMainScreen::setCommandEnabled(const Command& command, bool enabled) {
  enabled = enabled && command.built;
  if (command.button) command.button->setEnabled(enabled);
  if (command.entry) command.entry->setEnabled(enabled);
}

void TMainScreen::SetButtons() {
  // The tables arrive with the fax store; until then neither list has a current record.
  const bool faxHasRecord = false;
  const bool recHasRecord = false;
  const bool sent = CurrentPage() == kSentPage;

  FaxGrid->setEnabled(faxHasRecord);
  RecFaxGrid->setEnabled(recHasRecord);
  setCommandEnabled(newCommand_, sent);
  setCommandEnabled(cloneCommand_, sent && faxHasRecord);
  setCommandEnabled(sendCommand_, sent && faxHasRecord && !ReceiveMode);
  for (QAction* entry : {mnuRebuildIndexes, mnuPreferences, mnuModemReset}) {
    entry->setEnabled(!ReceiveMode && entry->property("built").toBool());
  }
  if (sent) {
    setCommandEnabled(editCommand_, faxHasRecord);
    setCommandEnabled(deleteCommand_, faxHasRecord);
    setCommandEnabled(viewCommand_, faxHasRecord);
  } else {
    setCommandEnabled(editCommand_, !ReceiveMode && recHasRecord);
    setCommandEnabled(deleteCommand_, !ReceiveMode && recHasRecord);
    setCommandEnabled(viewCommand_, recHasRecord);
  }
  setCommandEnabled(receiveCommand_, true);
  setCommandEnabled(exitCommand_, true);
  for (QAction* entry : {mnuCover, mnuPhoneBook, mnuContents, mnuTroubleshooting}) {
    entry->setEnabled(entry->property("built").toBool());
  }
}

void TMainScreen::TabSet1Click(int index) {
  NoteBook->setCurrentIndex(index);
  SetButtons();
}

void TMainScreen::CloseButtonClick() { close(); }

void TMainScreen::About1Click() {
  TSplashform about(this);
  CenterForm(&about);
  about.exec();
}

void TMainScreen::mnuShowHintClick() {
  Settings().HintsOn = mnuShowHint->isChecked();
  HintManager::Instance().SetShowHints(Settings().HintsOn);
  status_->clear();
  try {
    SaveSettings();
  } catch (const SettingsWriteError& error) {
    InfoBox(QString::fromStdString(error.what()));
  }
}

}  // namespace quillon
