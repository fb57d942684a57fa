/*
 * Builds the program's main window: a bar of command buttons, a notebook with a grid of sent and a
 * grid of received faxes over the tables of one TFaxStore, a status label, and the File and Help
 * menus. Construction creates the widgets, then the menus, then connects the editor commands.
 * FormCreate then opens the tables and loads the settings. The first showEvent queues
 * FormActivate, which records the event loop level used to tell when a command is running, and may
 * open the preferences or start receive mode. Command handlers check the current page and
 * TableHasRecord first and end by calling SetButtons, which works out every enabled state again
 * from the tables, the page and receive mode. Closing waits for a running command, then ends
 * receive mode and closes the tables.
 */
#include "app/main_screen.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocalSocket>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QThread>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

#include "app/about.h"
#include "app/fax_journal.h"
#include "app/fax_tables.h"
#include "app/forms.h"
#include "app/help.h"
#include "app/hints.h"
#include "app/open_fax_file.h"
#include "app/cover_sheets.h"
#include "app/desktop_notice.h"
#include "app/edit_receive_notes.h"
#include "app/fax_editor.h"
#include "app/page_render.h"
#include "app/phone_book.h"
#include "app/preferences.h"
#include "app/qt_message_pump.h"
#include "app/rebuild_indexes.h"
#include "app/receive_mode.h"
#include "app/receive_sound.h"
#include "app/send_dialog.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/start_tables.h"
#include "app/table_model.h"
#include "db/dbf_format.h"
#include "faxdoc/ui/fax_viewer.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"

namespace quillon {

namespace {

// The page numbers are the order in which the grids are added to NoteBook and the tabs to TabSet1:
// Sent first, Received second.
constexpr int kSentPage = 0;
const QString kViewFailed = QStringLiteral("The fax cannot be shown");
const QString kSendFailed = QStringLiteral("The fax cannot be sent");
constexpr int kReceivedPage = 1;

// Gives the field names of the grid columns, which the table models take as their column list.
QStringList ColumnNames(const std::vector<TGridColumn>& columns) {
  QStringList names;
  for (const auto& column : columns) names << QString::fromLatin1(column.field);
  return names;
}

// FAXFILE holds a name inside the receive folder of the data folder; AppDir is joined to
// "receive/" as it is.
QString ReceivedFaxPath(const std::string& faxFile) {
  return QString::fromStdString(AppDir() + "receive/" + faxFile);
}

// Builds one of the two browse grids: read-only, one whole row selected at a time, no wrapping.
// Its model is set later in createGrids.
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
  grid->horizontalHeader()->setHighlightSections(false);
  grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->setAlternatingRowColors(true);
  grid->setWordWrap(false);
  grid->horizontalHeader()->setStretchLastSection(true);
  return grid;
}

}  // namespace

// The hourglass and a status text for the length of a command; both are put back however it
// ends.
class TMainScreen::BusyScope {
 public:
  // The override cursor is set at once. restore() pops it at most once, so a handler can call it
  // before a message box and the destructor will not pop a second override cursor.
  explicit BusyScope(TMainScreen& main) : main_(main) { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyScope() {
    restore();
    // Whichever way the command ends, the status line is left empty.
    main_.status_->clear();
  }
  void restore() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }
  void say(const QString& text) {
    main_.status_->setText(text);
    // Processing pending events lets the new text paint before the slow step that follows.
    ProcessMessages();
  }

 private:
  TMainScreen& main_;
  bool active_ = true;
};

TMainScreen::TMainScreen(const TPreviousInstance& instance, QWidget* parent)
    : QMainWindow(parent), store_(std::make_unique<TFaxStore>(AppDir())) {
  setObjectName(QStringLiteral("MainScreen"));
  setWindowTitle(QStringLiteral("Quillon "));
  // Every window of the program shows its icon; F1 shows the help of the active window.
  SetUpProgramLooks();
  InstallHelpKey();
  SetMainForm(this);
  // The fax viewer reaches the program only through these callbacks: form placement restore and
  // save, help topics, and taking and releasing the status display for hints.
  TFaxViewer::ProgramServices() = {
      &RestoreFormPlacement, &SaveFormPlacement, &ShowHelpTopic,
      [](QLabel* status) { HintManager::Instance().TakeStatusDisplay(status); },
      [](QLabel* status) { HintManager::Instance().ReleaseStatusDisplay(status); }};
  // Messages posted to this window's handle (a received fax, a request to close) reach
  // handleMessage; the returned 0 is the message result.
  messages_ = std::make_unique<MessageWindow>([this](const Message& m) {
    handleMessage(m.msg);
    return std::intptr_t{0};
  });
  // The order matters: createWidgets makes the buttons and createMenus the menu entries, and
  // wireEditorCommands connects both of them, so it must come last of the three.
  createWidgets();
  createMenus();
  wireEditorCommands();
  // The last component of the window.
  justOne_ = new TJustOne(instance, InstanceServerName(AppDir()), this);
  connect(justOne_, &TJustOne::showRequested, this, &TMainScreen::BringToFront);
  connect(justOne_, &TJustOne::openRequested, this, [this](const QString& path) {
    BringToFront();
    OpenFaxFile(path);
  });
  // FormCreate needs NoteBook and the menu entries made above, and it creates the grid models.
  FormCreate();
}

TMainScreen::~TMainScreen() {
  // The grids let go of their tables before the tables go.
  FaxGrid->setModel(nullptr);
  RecFaxGrid->setModel(nullptr);
  // The models were made without a parent in createGrids, so they are deleted here, after the
  // grids have let go of them.
  delete faxModel_;
  delete recFaxModel_;
  // The main form is cleared only when it is still this window.
  if (MainForm() == this) SetMainForm(nullptr);
}

unsigned TMainScreen::MessageHandle() const { return messages_->Handle(); }

// The hint is both tool tip and status tip, so the hint manager shows it either way. Tab-only
// focus keeps a click from taking focus away from the grid.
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
  // Menu entries carry the same hint as the buttons; an empty shortcut leaves the entry without
  // one.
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
  // Buttons appear in the bar in this order, with the stretch pushing them to the left.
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
  // The tabs sit below the notebook, and changing tab switches NoteBook's page through
  // TabSet1Click.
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
  SetCommandIcons(buttonBar);
  AddTabKeys(TabSet1, this);
  // F1 on the received faxes is about receiving.
  connect(TabSet1, &QTabBar::currentChanged, this,
          [this](int page) { SetHelpTopic(this, page == kReceivedPage ? kHelpReceiving : kHelpContents); });

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("status"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setAutoFillBackground(true);
  status_->setStyleSheet(QStringLiteral("QLabel { color: blue; background-color: silver; padding: 2px; }"));
  status_->setMinimumHeight(status_->fontMetrics().height() + 6);
  layout->addWidget(status_);

  setCentralWidget(central);
  resize(900, 520);

  // New, Edit and Clone arrive with the fax editor, Send with the send dialog and Receive with
  // receive mode; their handlers are connected here when those windows exist.
  deleteCommand_.built = true;
  viewCommand_.built = true;
  exitCommand_.built = true;
  connect(deleteCommand_.button, &QPushButton::clicked, this, &TMainScreen::DeleteButtonClick);
  // View and Delete work on whatever page is current, so they are connected here and not with the
  // editor. Guarded reports a failure of View under kViewFailed.
  connect(viewCommand_.button, &QPushButton::clicked, this, Guarded(kViewFailed, [this] { mnuViewPrintClick(); }));
  connect(exitCommand_.button, &QPushButton::clicked, this, &TMainScreen::CloseButtonClick);
}

// Any page other than the sent page gives the received grid.
QTableView* TMainScreen::Grid(int page) const { return page == kSentPage ? FaxGrid : RecFaxGrid; }

void TMainScreen::createGrids() {
  // Each model reads its own data source, with the columns the store lists for that grid.
  faxModel_ = new TTableModel(store_->FaxSource, ColumnNames(TFaxStore::FaxGridColumns()));
  recFaxModel_ = new TTableModel(store_->RecFaxSource, ColumnNames(TFaxStore::RecFaxGridColumns()));
  for (int page : {kSentPage, kReceivedPage}) {
    QTableView* grid = Grid(page);
    TTableModel* model = page == kSentPage ? faxModel_ : recFaxModel_;
    grid->setModel(model);
    // Both models report read failures to one handler, which shows one box at a time.
    connect(model, &TTableModel::ReadFailed, this, &TMainScreen::showReadFailure);
    // A column is as wide as its field's display width, and never narrower than its title.
    auto sizeColumns = [grid, model] {
      const QFontMetrics header(grid->horizontalHeader()->font());
      for (int column = 0; column < model->columnCount(); ++column) {
        // The title's width plus 16 px is the floor: a 60 px title gives 76 px. A size hint of 120
        // px then wins with 120 px, and one of 50 px leaves 76 px.
        const int title = header.horizontalAdvance(model->headerData(column, Qt::Horizontal).toString()) + 16;
        grid->setColumnWidth(
            column, std::max(title, model->headerData(column, Qt::Horizontal, Qt::SizeHintRole).toSize().width()));
      }
    };
    connect(model, &QAbstractItemModel::modelReset, grid, [sizeColumns] { sizeColumns(); });
    // Rows arrive after a reset, batch by batch: the first batch puts the grid on the record.
    connect(model, &QAbstractItemModel::rowsInserted, grid, [this, page, grid] {
      // Only while the grid has no current row, so later batches never move a selection the user
      // made.
      if (!grid->currentIndex().isValid()) selectCurrentRecord(page);
    });
    sizeColumns();
    // Moving the grid's row moves the table's record, so the commands act on the selected fax.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, page](const QModelIndex& index) { followGridRow(page, index); });
    connect(grid, &QTableView::doubleClicked, this, [this] { mnuViewPrintClick(); });
    // Enter on a fax opens it as a double click does; Delete deletes it, after the question.
    auto* open = new QShortcut(QKeySequence(Qt::Key_Return), grid, nullptr, nullptr, Qt::WidgetShortcut);
    connect(open, &QShortcut::activated, this, [this] {
      if (viewCommand_.button->isEnabled()) mnuViewPrintClick();
    });
    auto* remove = new QShortcut(QKeySequence::Delete, grid, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [this] {
      if (deleteCommand_.button->isEnabled()) DeleteButtonClick();
    });
  }
}

// Selects the row of the table's current record, or row 0 when the table is past its end, the
// record is not loaded (RowOfRecNo gives -1, clamped to 0) or the table throws. Signals are
// blocked while the index is set, and followGridRow is called directly. So with row 0 chosen, the
// table moves to row 0's record.
void TMainScreen::selectCurrentRecord(int page) {
  QTableView* grid = Grid(page);
  auto* model = static_cast<TTableModel*>(grid->model());
  db::TTable& table = page == kSentPage ? store_->FaxTable : store_->RecFaxTable;
  if (!model || !table.Active() || model->rowCount() == 0) return;
  int row = 0;
  try {
    if (!table.Eof()) row = std::max(0, model->RowOfRecNo(table.RecNo()));
  } catch (const db::EDatabaseError&) {
  }
  QSignalBlocker blocker(grid->selectionModel());
  grid->selectionModel()->setCurrentIndex(model->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  followGridRow(page, model->index(row, 0));
}

// InfoBox runs a modal loop in which the models may fail again. The flag drops those further
// failures until the box closes, then clears so the next failure is shown.
void TMainScreen::showReadFailure(const QString& message) {
  // A grid that fails to read reports once; further failures while the box is up add nothing.
  if (readFailureShown_) return;
  readFailureShown_ = true;
  InfoBox(QStringLiteral("Unable to read the fax list: %1").arg(message));
  readFailureShown_ = false;
}

void TMainScreen::followGridRow(int page, const QModelIndex& index) {
  auto* model = static_cast<TTableModel*>(Grid(page)->model());
  db::TTable& table = page == kSentPage ? store_->FaxTable : store_->RecFaxTable;
  // Row without a record, or table closed: nothing to follow.
  const std::uint32_t recno = model ? model->RecNoOfRow(index.row()) : 0;
  if (recno == 0 || !table.Active()) return;
  try {
    // The table is repositioned only when it is past its end or on another record.
    if (table.Eof() || table.RecNo() != recno) table.GoToRecord(recno);
  } catch (const db::EDatabaseError&) {
    // The row went away under the grid; the next refresh shows the table as it is.
  }
}

// The commands of the fax editor, the phone book and the cover sheets, and the rendering of a
// fax that View and Send start from.
void TMainScreen::wireEditorCommands() {
  // These commands count as built only from here on; setCommandEnabled keeps unbuilt commands
  // disabled.
  for (Command* command : {&newCommand_, &editCommand_, &cloneCommand_}) command->built = true;
  connect(newCommand_.button, &QPushButton::clicked, this, &TMainScreen::NewbuttonClick);
  connect(newCommand_.entry, &QAction::triggered, this, &TMainScreen::NewbuttonClick);
  connect(editCommand_.button, &QPushButton::clicked, this, &TMainScreen::EditButtonClick);
  connect(editCommand_.entry, &QAction::triggered, this, &TMainScreen::EditButtonClick);
  connect(cloneCommand_.button, &QPushButton::clicked, this, &TMainScreen::CloneButtonClick);
  connect(cloneCommand_.entry, &QAction::triggered, this, &TMainScreen::CloneButtonClick);
  connect(mnuCover, &QAction::triggered, this, &TMainScreen::mnuCoverClick);
  connect(mnuPhoneBook, &QAction::triggered, this, &TMainScreen::mnuPhoneBookClick);
  // Menu-only entries keep their built flag as a property, which SetButtons reads.
  for (QAction* entry : {mnuCover, mnuPhoneBook}) entry->setProperty("built", true);
  // Until this is set, SetButtons keeps Send and View disabled on the sent page. The rendering
  // reports its progress in the status line and passes LastPageCount along.
  CreateFaxFile = [this] {
    return quillon::CreateFaxFile(*store_, LastPageCount, newCommand_.button->parentWidget(),
                                  [this](const QString& text) { status_->setText(text); });
  };
}

// New works only on the sent page. ClonePending is read once and cleared whatever happens, so a
// failed clone does not turn the next New into a clone.
void TMainScreen::NewbuttonClick() {
  if (CurrentPage() != kSentPage) {
    QApplication::beep();
    return;
  }
  const bool clone = ClonePending;
  try {
    NewFax(*store_, clone, this);
  } catch (const Exception& error) {
    InfoBox(QString::fromUtf8(error.what()));
  } catch (const db::EDatabaseError& error) {
    InfoBox(QString::fromStdString(error.what()));
  }
  ClonePending = false;
  // The sent grid is read again in any case, since the editor may have posted a record before
  // failing.
  faxModel_->Reload();
  SetButtons();
}

// Clone needs a fax to copy. It marks the next New as a clone and runs New.
void TMainScreen::CloneButtonClick() {
  if (CurrentPage() != kSentPage || !TableHasRecord(kSentPage)) {
    QApplication::beep();
    return;
  }
  ClonePending = true;
  NewbuttonClick();
}

void TMainScreen::EditButtonClick() {
  const int page = CurrentPage();
  // Received faxes cannot be edited while receive mode is on.
  if (!TableHasRecord(page) || (page == kReceivedPage && ReceiveMode)) {
    QApplication::beep();
    return;
  }
  try {
    if (page == kReceivedPage) {
      // The grid is read again only when the edit reports a change.
      if (EditReceivedFax(*store_, this)) recFaxModel_->Reload();
    } else if (EditSentFax(*store_, this)) {
      faxModel_->Reload();
    }
  } catch (const Exception& error) {
    InfoBox(QString::fromUtf8(error.what()));
  } catch (const db::EDatabaseError& error) {
    InfoBox(QString::fromStdString(error.what()));
  }
  SetButtons();
}

void TMainScreen::mnuCoverClick() { ShowCoverSheets(*store_, this); }

void TMainScreen::mnuPhoneBookClick() { ShowPhoneBook(*store_, this); }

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
  QAction* journal = addEntry(file, "mnuJournal", QStringLiteral("Fax &Journal"),
                              QStringLiteral("Every fax sent and received, newest first"), QKeySequence(Qt::CTRL | Qt::Key_J));
  connect(journal, &QAction::triggered, this, [this] { ShowFaxJournal(this); });
  file->addSeparator();
  exitCommand_.entry = addEntry(file, "mnuExit", QStringLiteral("E&xit"), QStringLiteral("Exit the program"),
                                QKeySequence(Qt::CTRL | Qt::Key_X));
  connect(exitCommand_.entry, &QAction::triggered, this, &TMainScreen::CloseButtonClick);
  connect(deleteCommand_.entry, &QAction::triggered, this, &TMainScreen::DeleteButtonClick);
  connect(viewCommand_.entry, &QAction::triggered, this, Guarded(kViewFailed, [this] { mnuViewPrintClick(); }));
  connect(mnuRebuildIndexes, &QAction::triggered, this, &TMainScreen::mnuRebuildIndexesClick);
  connect(mnuPreferences, &QAction::triggered, this, &TMainScreen::mnuPreferencesClick);
  connect(sendCommand_.entry, &QAction::triggered, this, Guarded(kSendFailed, [this] { SendButtonClick(); }));
  connect(sendCommand_.button, &QPushButton::clicked, this, Guarded(kSendFailed, [this] { SendButtonClick(); }));
  sendCommand_.built = true;
  connect(receiveCommand_.entry, &QAction::triggered, this, &TMainScreen::ReceiveButtonClick);
  connect(receiveCommand_.button, &QPushButton::clicked, this, &TMainScreen::ReceiveButtonClick);
  receiveCommand_.built = true;
  connect(mnuModemReset, &QAction::triggered, this, &TMainScreen::mnuModemResetClick);
  // The built property lets SetButtons enable these entries; they are disabled while receive mode
  // is on.
  for (QAction* built : {mnuPreferences, mnuModemReset}) built->setProperty("built", true);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  mnuContents = addEntry(help, "mnuContents", QStringLiteral("Contents"), QStringLiteral("Open the Quillon help file"));
  QAction* about = addEntry(help, "mnuAbout", QStringLiteral("About"), QStringLiteral("Information about Quillon"));
  connect(about, &QAction::triggered, this, &TMainScreen::About1Click);
  mnuTroubleshooting = addEntry(help, "mnuTroubleshooting", QStringLiteral("Troubleshooting Tips"), QString());
  help->addSeparator();
  connect(mnuContents, &QAction::triggered, this, &TMainScreen::mnuContentsClick);
  connect(mnuTroubleshooting, &QAction::triggered, this, &TMainScreen::mnuTroubleshootingClick);
  mnuSampleFax = addEntry(help, "mnuSampleFax", QStringLiteral("Send Me a &Sample Fax"),
                          QStringLiteral("Have the simulated line's fax terminal send you a fax"));
  connect(mnuSampleFax, &QAction::triggered, this, &TMainScreen::mnuSampleFaxClick);
  // Offered only while a simulated line runs beside the program.
  connect(help, &QMenu::aboutToShow, this, [this] { mnuSampleFax->setVisible(QFileInfo::exists(SampleFaxChannel())); });
  // Hidden until the Help menu first opens and finds the socket.
  mnuSampleFax->setVisible(false);
  mnuShowHint = addEntry(help, "mnuShowHint", QStringLiteral("Show Hints"), QString());
  mnuShowHint->setCheckable(true);
  mnuShowHint->setChecked(true);
  connect(mnuShowHint, &QAction::triggered, this, &TMainScreen::mnuShowHintClick);
  for (QAction* built : {mnuRebuildIndexes, mnuContents, mnuTroubleshooting}) built->setProperty("built", true);
}

void TMainScreen::FormCreate() {
  FirstActivation = true;
  try {
    store_->FaxXBase.SysProp(1009, 0);
  } catch (const db::EDatabaseError&) {
    // An engine option without effect on our tables; nothing to tell the user.
  }
  NoteBook->setCurrentIndex(kSentPage);
  // Long store operations keep the window responsive through this callback.
  store_->ProcessMessages = [] { ProcessMessages(); };
  // faxModel_ is checked because the store may call this before createGrids has made the model.
  store_->RefreshFaxGrid = [this] {
    if (faxModel_) faxModel_->Reload();
  };
  // The models exist before the tables open, so the grids are in place when OpenTablesAtStart
  // reads them.
  createGrids();

  // A table that cannot be used as it is asks what to do; the program ends here when it must.
  if (!OpenTablesAtStart(*store_, AskAboutDamagedTable,
                         [](const std::string& text) { InfoBox(QString::fromStdString(text)); })) {
    // main checks this after construction and returns 1 without showing the window.
    StartFailed = true;
    return;
  }
  // A new data folder starts with the cover sheet templates that come with the program.
  if (!QFileInfo::exists(QString::fromStdString(store_->AppDir() + kCoverTableName)) && OpenCoverTemplates(*store_)) {
    store_->CoverTable.Close();
  }

  OpenPreferencesAtStart = false;
  LoadSettings();
  for (const auto& note : Settings().LoadNotes) InfoBox(QString::fromStdString(note));
  // A port of -1 means none was chosen. Preferences open on first activation, and the port is set
  // to 0 so this happens once.
  if (Settings().ComPort == -1) {
    OpenPreferencesAtStart = true;
    Settings().ComPort = 0;
  }
  // The main window's label shows hints unless a later window takes the display.
  HintManager::Instance().TakeStatusDisplay(status_);

  ReceivingNow = false;
  ReceiveMode = false;
  // Already there on every start but the first.
  MakeFolders(AppDir() + "receive");

  // The menu check mark and the hint manager both follow the saved setting.
  mnuShowHint->setChecked(Settings().HintsOn);
  HintManager::Instance().SetShowHints(Settings().HintsOn);
}

void TMainScreen::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show does the start-up work.
  if (!FirstActivation) return;
  // Placement first, before the window reaches the screen; the rest once it is there.
  RestoreFormPlacement(this);
  SetButtons();
  FirstActivation = false;
  // FormActivate is queued so it runs inside the application's event loop, whose level it records.
  QTimer::singleShot(0, this, &TMainScreen::FormActivate);
}

// Before FormActivate, topLoopLevel_ is negative and this is false. Example: level 1 recorded
// there, and a dialog's exec raises the level to 2, so a command is running.
bool TMainScreen::CommandRunning() const {
  // Every command that waits for the user runs a modal loop of its own above the program's.
  return topLoopLevel_ >= 0 && QThread::currentThread()->loopLevel() > topLoopLevel_;
}

void TMainScreen::FormActivate() {
  topLoopLevel_ = QThread::currentThread()->loopLevel();
  // A window closed before it came up (a termination signal at start-up) opens nothing more:
  // a dialog shown now would keep the program running with no main window.
  if (!isVisible()) return;
  // A window started minimized stays minimized; otherwise it comes to the front.
  if (isMinimized()) {
    showMinimized();
  } else {
    BringToFront();
  }
  ProcessMessages();
  // The events processed above may have closed the window through a termination signal, so
  // visibility is checked again.
  if (!isVisible()) return;
  if (OpenPreferencesAtStart) mnuPreferencesClick();
  // Receive mode starts at once only when the settings ask for it and it is not on already.
  if (Settings().ReceiveAtStartup && !ReceiveMode) ReceiveButtonClick();
}

void TMainScreen::BringToFront() {
  if (isMinimized()) {
    // Only the minimized bit is cleared; maximized or full-screen state stays.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
  }
  raise();
  activateWindow();
}

bool TMainScreen::FormCloseQuery() {
  // Leaving in the middle of a fax needs a yes; a no keeps the window open.
  if (ReceivingNow &&
      !AskYesNo(QStringLiteral("You are receiving a fax. Exit the program?"), QStringLiteral("Exit"))) {
    return false;
  }
  // Receive mode ends before the tables close: a call ending now still finds its table open.
  if (ReceiveMode) ReceiveButtonClick();
  // Pending events, such as the receiver's last ones, are handled before the tables close.
  ProcessMessages();
  for (db::TTable* table : {&store_->FaxTable, &store_->RecFaxTable}) {
    try {
      table->Close();
    } catch (const db::EDatabaseError&) {
      // Every posted record is on disk already; an index left unwritten is rebuilt at the next start.
    }
  }
  // Events caused by closing the tables are handled before the window goes.
  ProcessMessages();
  return true;
}

void TMainScreen::FormClose() {
  SetButtons();
  SaveFormPlacement(this);
}

// The close is put off while a command runs. The modal dialog is brought forward and a 100 ms
// timer tries the close again. The timer is made once and reused for later attempts.
void TMainScreen::closeEvent(QCloseEvent* event) {
  // A command still running (a dialog open, or closing but not yet returned) finishes first: it
  // may still write to the tables that closing the window closes. The window closes once it
  // has.
  if (CommandRunning()) {
    event->ignore();
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->raise();
      modal->activateWindow();
    }
    if (!closeRetry_) {
      closeRetry_ = new QTimer(this);
      closeRetry_->setInterval(100);
      connect(closeRetry_, &QTimer::timeout, this, [this] {
        if (!CommandRunning()) {
          closeRetry_->stop();
          close();
        }
      });
    }
    closeRetry_->start();
    return;
  }
  // The close goes on only after FormCloseQuery has ended receive mode and closed the tables.
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TMainScreen::handleMessage(unsigned msg) {
  // Posted messages ask for a close or announce a fax.
  if (msg == UM_CLOSEPROGRAM) close();
  if (msg == UM_FAXRECEIVED) {
    const QString wav = QString::fromStdString(Settings().ReceiveWav);
    // The sound plays only when a file is set and still exists.
    if (!wav.isEmpty() && QFileInfo::exists(wav)) PlayReceiveSound(wav);
  }
}

int TMainScreen::CurrentPage() const { return NoteBook->currentIndex(); }

QPushButton* TMainScreen::Button(const QString& objectName) const { return findChild<QPushButton*>(objectName); }

QAction* TMainScreen::MenuEntry(const QString& objectName) const { return findChild<QAction*>(objectName); }

// A command whose handlers were never connected stays disabled whatever the caller asks.
void TMainScreen::setCommandEnabled(const Command& command, bool enabled) {
  enabled = enabled && command.built;
  if (command.button) command.button->setEnabled(enabled);
  if (command.entry) command.entry->setEnabled(enabled);
}

// Enabled states are worked out from the tables, the page, receive mode and whether CreateFaxFile
// is set. Every command handler calls this again after it runs.
void TMainScreen::SetButtons() {
  const bool faxHasRecord = TableHasRecord(kSentPage);
  const bool recHasRecord = TableHasRecord(kReceivedPage);
  const bool sent = CurrentPage() == kSentPage;

  FaxGrid->setEnabled(faxHasRecord);
  RecFaxGrid->setEnabled(recHasRecord);
  setCommandEnabled(newCommand_, sent);
  setCommandEnabled(cloneCommand_, sent && faxHasRecord);
  // Sending needs the sent page, a fax, no receive mode and the renderer.
  setCommandEnabled(sendCommand_, sent && faxHasRecord && !ReceiveMode && bool(CreateFaxFile));
  for (QAction* entry : {mnuRebuildIndexes, mnuPreferences, mnuModemReset}) {
    entry->setEnabled(!ReceiveMode && entry->property("built").toBool());
  }
  if (sent) {
    setCommandEnabled(editCommand_, faxHasRecord);
    setCommandEnabled(deleteCommand_, faxHasRecord);
    setCommandEnabled(viewCommand_, faxHasRecord && bool(CreateFaxFile));
  } else {
    setCommandEnabled(editCommand_, !ReceiveMode && recHasRecord);
    setCommandEnabled(deleteCommand_, !ReceiveMode && recHasRecord);
    setCommandEnabled(viewCommand_, recHasRecord);
  }
  // Receive and Exit are always available, to stop receiving or to leave.
  setCommandEnabled(receiveCommand_, true);
  setCommandEnabled(exitCommand_, true);
  for (QAction* entry : {mnuCover, mnuPhoneBook, mnuContents, mnuTroubleshooting}) {
    entry->setEnabled(entry->property("built").toBool());
  }
}

// The table counts as empty when the engine's position is RecCount + 1: RecCount 0 and RecNo 1
// give no record. This also sets the index order. An empty table goes to natural order 0. A filled
// table still in order 0 goes to the date tag, moves to the first record and reloads its grid.
// Engine errors count as empty.
bool TMainScreen::TableHasRecord(int page) {
  db::TTable& table = page == kSentPage ? store_->FaxTable : store_->RecFaxTable;
  db::TXBase& xbase = page == kSentPage ? store_->FaxXBase : store_->RecFaxXBase;
  const char* tag = page == kSentPage ? "DATESENT" : "DATETIME";
  if (!table.Active()) return false;
  try {
    const bool hasRecord = xbase.RecNo() != xbase.RecCount() + 1;
    const int order = xbase.IndexOrd();
    if (!hasRecord && order != 0) {
      xbase.SetOrder(0);
    } else if (hasRecord && order == 0) {
      xbase.SetOrder(xbase.TagArea(tag));
      table.First();
      (page == kSentPage ? faxModel_ : recFaxModel_)->Reload();
    }
    return hasRecord;
  } catch (const db::EDatabaseError&) {
    return false;
  }
}

void TMainScreen::TabSet1Click(int index) {
  NoteBook->setCurrentIndex(index);
  SetButtons();
}

void TMainScreen::CloseButtonClick() { close(); }

void TMainScreen::DeleteButtonClick() {
  const int page = CurrentPage();
  if (!TableHasRecord(page)) {
    QApplication::beep();
    return;
  }
  // The question names the fax by subject (sent) or sender (received), so the user can check what
  // goes.
  db::TTable& table = page == kSentPage ? store_->FaxTable : store_->RecFaxTable;
  try {
    const bool sent = page == kSentPage;
    const QString what = sent ? QStringLiteral("(subject: \"%1\")").arg(QString::fromStdString(table.FieldByName("SUBJECT").AsString()))
                              : QStringLiteral("(from: \"%1\")").arg(QString::fromStdString(table.FieldByName("FROM").AsString()));
    if (AskYesNoDefaultNo(QStringLiteral("Delete the current fax?\n") + what, QStringLiteral("Delete"))) {
      if (sent) {
        table.Delete();
        table.Refresh();
      } else {
        // The file name is read before Delete, while the record is still current.
        const std::string faxFile = table.FieldByName("FAXFILE").AsString();
        table.Delete();
        table.Refresh();
        // Only a file of the receive folder goes, never the folder itself.
        if (!faxFile.empty()) {
          std::error_code ignored;
          // A missing file is not reported; the error code is ignored.
          std::filesystem::remove(ReceivedFaxPath(faxFile).toStdString(), ignored);
        }
      }
    }
  } catch (const db::EDatabaseError& error) {
    InfoBox(QStringLiteral("Unable to delete the fax: %1").arg(QString::fromStdString(error.what())));
  }
  SetButtons();
}

void TMainScreen::mnuViewPrintClick() {
  const int page = CurrentPage();
  // Sent faxes are rendered to a file first, so View needs CreateFaxFile; received ones use their
  // stored file.
  if (!TableHasRecord(page) || (page == kSentPage && !CreateFaxFile)) {
    QApplication::beep();
    return;
  }
  db::TTable& table = page == kSentPage ? store_->FaxTable : store_->RecFaxTable;
  // The status text and the wait cursor last until the viewer is about to open.
  BusyScope busy(*this);
  busy.say(QStringLiteral("Preparing files for viewing..."));
  QString fileName, caption;
  {
    if (page == kReceivedPage) {
      fileName = ReceivedFaxPath(table.FieldByName("FAXFILE").AsString());
      const QString notes = QString::fromStdString(table.FieldByName("NOTES").AsString());
      caption = QString::fromStdString(table.FieldByName("FROM").AsString());
      if (!notes.isEmpty()) caption += QStringLiteral(" - ") + notes;
      if (!QFileInfo(fileName).isFile()) {
        // The cursor comes back before the message box; the status clears when busy goes out of
        // scope.
        busy.restore();
        InfoBox(QStringLiteral("Fax file is missing"));
        return;
      }
    } else {
      caption = QString::fromStdString(table.FieldByName("RECIPIENT").AsString() + " - " +
                                       table.FieldByName("SUBJECT").AsString());
      // An empty name means the rendering failed.
      fileName = QString::fromStdString(CreateFaxFile());
      if (fileName.isEmpty()) {
        busy.restore();
        InfoBox(QStringLiteral("Error creating fax file"));
        return;
      }
    }
  }
  busy.say(QStringLiteral("Loading viewer..."));
  {
    // The viewer is closed and destroyed before its file is removed below.
    TFaxViewer viewer(this);
    viewer.SetFileName(fileName);
    viewer.FaxPrinter().FaxHeader().Caption = caption;
    status_->clear();
    // The cursor comes back before exec, so the modal viewer is not shown with a wait cursor.
    busy.restore();
    viewer.exec();
  }
  // A sent fax's file is a temporary rendering and is removed after viewing. A received fax viewed
  // for the first time leaves the unread set, keyed by record number, and the tab text is updated.
  if (page == kSentPage) {
    QFile::remove(fileName);
  } else if (unread_.erase(table.RecNo()) > 0) {
    ShowUnread();
  }
}

void TMainScreen::ShowUnread() {
  // Three unread faxes give "Received (3 new)"; none gives plain "Received".
  TabSet1->setTabText(kReceivedPage, unread_.empty() ? QStringLiteral("Received")
                                                     : QStringLiteral("Received (%1 new)").arg(unread_.size()));
}

void TMainScreen::OpenFaxFile(const QString& path) { ShowFaxFile(path, this); }

void TMainScreen::mnuRebuildIndexesClick() {
  RunRebuildIndexes(*store_, this);
  // Rebuilding packs the tables: record numbers change.
  unread_.clear();
  ShowUnread();
  faxModel_->Reload();
  recFaxModel_->Reload();
  SetButtons();
}

void TMainScreen::mnuPreferencesClick() {
  // Whether this is the first-start opening is read once and then cleared, so later openings are
  // ordinary.
  const bool firstTime = OpenPreferencesAtStart;
  OpenPreferencesAtStart = false;
  ShowPreferences(this, firstTime);
  SetButtons();
}

void TMainScreen::SendButtonClick() {
  if (CurrentPage() != kSentPage || !TableHasRecord(kSentPage) || !CreateFaxFile) {
    QApplication::beep();
    return;
  }
  db::TTable& table = store_->FaxTable;
  BusyScope busy(*this);
  busy.say(QStringLiteral("Preparing files for viewing..."));
  // The rendered file is temporary and is removed on every path below.
  const std::string faxFile = CreateFaxFile();
  if (faxFile.empty()) {
    busy.restore();
    InfoBox(QStringLiteral("Error creating fax file"));
    return;
  }
  // The row is the one current now; whatever moves the table while the dialog is open, each
  // call's outcome goes to this row as soon as the call ends.
  const std::uint32_t row = table.RecNo();
  bool recorded = false;
  QString lastResult;
  try {
    TSendFaxForm form(this);
    form.FaxFileName = faxFile;
    form.setWindowTitle(QStringLiteral("Send Fax: [") + QString::fromStdString(table.FieldByName("RECIPIENT").AsString()) +
                        QStringLiteral(" - ") + QString::fromStdString(table.FieldByName("SUBJECT").AsString()) +
                        QStringLiteral("]"));
    form.PhoneText = QString::fromStdString(table.FieldByName("PHONE").AsString());
    form.FillFromSettings(Settings());
    // Each call that ends writes its result at once. The flag shows that at least one did. It
    // refers to a local that outlives the form, which is destroyed at the end of the try.
    form.CallEnded = [this, row, &recorded](const QString& result) {
      recorded = true;
      RecordSendResult(row, result);
    };
    // A hook may adjust the dialog before it is shown.
    if (OnSendDialog) OnSendDialog(form);
    CenterForm(&form);
    status_->clear();
    ProcessMessages();
    form.exec();
    lastResult = form.LastResult;
    form.TakeBackInto(Settings());
    try {
      // The dialog's settings are kept; a write failure is reported but does not stop the command.
      SaveSettings();
    } catch (const SettingsWriteError& e) {
      InfoBox(QString::fromStdString(e.what()));
    }
  } catch (const std::exception& e) {
    std::error_code ignored;
    std::filesystem::remove(faxFile, ignored);
    InfoBox(QString::fromStdString(e.what()));
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(faxFile, ignored);
  // A dialog closed without a call leaves its mark too.
  if (!recorded) RecordSendResult(row, lastResult);
  SetButtons();
}

void TMainScreen::RecordSendResult(std::uint32_t row, const QString& result) {
  db::TTable& table = store_->FaxTable;
  try {
    // The table moves back to the fax's row when it is elsewhere. A row that cannot be found ends
    // in the error message, and the pending edit is cancelled.
    if (table.RecNo() != row && !table.GoToRecord(row)) {
      throw std::runtime_error("The fax's row is no longer in the table.");
    }
    table.Edit();
    store_->PutPageCount(table, LastPageCount);
    table.FieldByName("LASTRESULT").SetAsString(result.toStdString());
    const QString upper = result.toUpper();
    // The result is compared case-insensitively: "ok" or "Sent" mark the fax sent with today's
    // date and the time as HH:mm. Any other text is only stored as the last result.
    if (upper == QLatin1String("SENT") || upper == QLatin1String("OK")) {
      const QDateTime now = QDateTime::currentDateTime();
      table.FieldByName("SENT").SetAsBoolean(true);
      table.FieldByName("DATESENT").SetAsDate(db::DaysFromYmd(db::Today()));
      table.FieldByName("TIMESENT").SetAsString(now.toString(QStringLiteral("HH:mm")).toStdString());
    }
    table.Post();
  } catch (const std::exception& e) {
    // A failed Cancel adds nothing to the message already due.
    try {
      table.Cancel();
    } catch (const std::exception&) {
    }
    InfoBox(QStringLiteral("The result of sending could not be recorded:\n") + QString::fromStdString(e.what()));
  }
  // The grid is read again whether or not the result was written.
  if (faxModel_) faxModel_->Reload();
}

QString TMainScreen::SampleFaxChannel() { return QString::fromStdString(AppDir() + "faxline.sock"); }

void TMainScreen::mnuSampleFaxClick() {
  // Receive mode must be on so the program answers the sample call. If it could not start, nothing
  // is sent.
  if (!ReceiveMode) ReceiveButtonClick();
  if (!ReceiveMode) return;  // the port could not be opened; the user was told why
  auto* socket = new QLocalSocket(this);
  // Replies may come in pieces, so they collect until the first newline.
  auto reply = std::make_shared<QByteArray>();
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reply] {
    reply->append(socket->readAll());
    const int end = reply->indexOf('\n');
    if (end < 0) return;
    const QString line = QString::fromUtf8(reply->left(end)).trimmed();
    // Drops the socket's connections to this window, the error handler among them, before the
    // socket is closed and deleted.
    socket->disconnect(this);
    socket->disconnectFromServer();
    socket->deleteLater();
    if (line.startsWith(QStringLiteral("OK"))) {
      status_->setText(QStringLiteral("A sample fax is on its way..."));
    } else {
      // A reply that does not start with "OK" is shown from its seventh character on.
      InfoBox(QStringLiteral("The simulated line could not send a sample fax:\n") + line.mid(6));
    }
  });
  connect(socket, &QLocalSocket::errorOccurred, this, [socket] {
    InfoBox(QStringLiteral("The simulated line does not answer:\n") + socket->errorString());
    socket->deleteLater();
  });
  connect(socket, &QLocalSocket::connected, socket, [socket] {
    // The request is one line: the word, a space, the number, a newline.
    socket->write(QByteArray("send-sample ") + kSampleFaxNumber + "\n");
  });
  socket->connectToServer(SampleFaxChannel());
}

// The receiver is made on first use and lives as long as the window. Its callbacks update the
// status line, ReceivingNow and the unread count.
TReceiveMode& TMainScreen::Receiver() {
  if (!receiver_) {
    receiver_ = std::make_unique<TReceiveMode>(*store_, AppDir() + "receive", this);
    receiver_->ShowStatus = [this](const QString& text) { status_->setText(text); };
    receiver_->StateChanged = [this] { ReceivingNow = receiver_->ReceivingNow; };
    receiver_->FaxRecorded = [this] {
      // The posted message makes handleMessage play the receive sound.
      PostWindowMessage(messages_->Handle(), UM_FAXRECEIVED);
      unread_.insert(receiver_->LastRecordNo);
      ShowUnread();
      const QString from = QString::fromStdString(receiver_->ReceiveFax1().RemoteID()).trimmed();
      const int pages = receiver_->PagesReceived;
      NotifyDesktop(QStringLiteral("Fax received"),
                    QStringLiteral("%1 %2 from %3").arg(pages).arg(pages == 1 ? QStringLiteral("page") : QStringLiteral("pages"),
                                                       from.isEmpty() ? QStringLiteral("an unknown sender") : from));
      SetButtons();
    };
  }
  return *receiver_;
}

void TMainScreen::ReceiveButtonClick() {
  QPushButton* button = receiveCommand_.button;
  // Matched by the restore at the end, on both branches.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!ReceiveMode) {
    // ReceiveMode is set before Start, so SetButtons turns off the commands that must not run
    // while the port opens. It then takes Start's result.
    ReceiveMode = true;
    SetButtons();
    ProcessMessages();
    status_->setText(QStringLiteral("Starting receive mode..."));
    const bool started = Receiver().Start(Settings());
    ReceiveMode = started;
    button->setText(started ? QStringLiteral("STOP") : QStringLiteral("&Receive"));
    button->setToolTip(started ? QStringLiteral("Stop receiving faxes") : QStringLiteral("Start receiving faxes"));
    if (started) {
      status_->setText(kWaitingText);
    } else {
      status_->clear();
    }
  } else {
    // The button stays disabled during Stop; SetButtons turns it on again below.
    button->setEnabled(false);
    Receiver().Stop();
    ReceiveMode = false;
    ReceivingNow = false;
    button->setText(QStringLiteral("&Receive"));
    button->setToolTip(QStringLiteral("Start receiving faxes"));
    status_->clear();
  }
  SetButtons();
  QApplication::restoreOverrideCursor();
}

void TMainScreen::mnuModemResetClick() { ModemResetDialog(this); }

void TMainScreen::mnuContentsClick() { ShowHelpTopic(kHelpContents); }

void TMainScreen::mnuTroubleshootingClick() { ShowHelpTopic(kHelpTroubleshooting); }

void TMainScreen::About1Click() {
  TSplashform about(this);
  CenterForm(&about);
  about.exec();
}

void TMainScreen::mnuShowHintClick() {
  // The setting follows the menu check mark and is saved at once; a write failure is reported.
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
