// Cover sheet templates: the list window, which manages the templates or lets the fax editor
// choose one, and the template editor with its merge fields.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/status_dialog.h"

class QLineEdit;
class QMenu;
class QToolButton;

namespace quillon {

class TFaxStore;
class TListGrid;
class TRichEdit;
class TRichToolBar;

class TCoverEditor : public TStatusDialog {
  Q_OBJECT
 public:
  explicit TCoverEditor(QWidget* parent = nullptr);

  QLineEdit* CoverDescription = nullptr;
  TRichEdit* WPCover = nullptr;
  TRichToolBar* WPToolCover = nullptr;
  QToolButton* InsertButton = nullptr;
  QToolButton* ZoomButton = nullptr;

 public slots:
  // An "&Insert" entry by its caption: "Recipient", "Fax Number", "Subject", "Date", "Time",
  // "Sender", "Sender Fax Number", "Page Count".
  void InsertClick(const QString& caption);
  void ZoomClick(int percent);

 protected:
  void showEvent(QShowEvent* event) override;

 public:
  // Cancel, Escape and closing the window ask before changes are thrown away.
  void reject() override;

 private:
  bool activated_ = false;
  std::string shown_;  // what the window held when it was first shown
};

class TCoverBrowse : public TStatusDialog {
  Q_OBJECT
 public:
  // The grid shows the store's cover table, which the caller opens before and closes after.
  TCoverBrowse(TFaxStore& store, QWidget* parent = nullptr);

  // Choosing: "&Accept" and "Cance&l" instead of "C&lose"; on OK the cover table's current
  // record is the chosen template.
  void SetChoosing(bool choosing);

  bool CloneRequested = false;
  TListGrid* CoverGrid = nullptr;

 public slots:
  void NewButtonClick();
  void EditButtonClick();
  void CloneButtonClick();
  void DeleteButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool HasRows();
  void SetButtonStates();

  TFaxStore& store_;
  QPushButton* editButton_;
  QPushButton* cloneButton_;
  QPushButton* deleteButton_;
  QPushButton* closeButton_;
  QPushButton* acceptButton_;
  QPushButton* cancelButton_;
};

// The templates that come with the program: a description and its RTF.
struct TShippedTemplate {
  QString Description;
  std::string Rtf;
};
std::vector<TShippedTemplate> ShippedTemplates();

// Opens the store's cover table (OpenCoverDBF); a table made just now, at the first use of a
// data folder, gets the shipped templates.
bool OpenCoverTemplates(TFaxStore& store);

// The main window's "C&over Sheets": the templates in managing mode, on the store's cover table,
// which is opened before and closed after (nothing is shown when it cannot be opened).
void ShowCoverSheets(TFaxStore& store, QWidget* parent);

}  // namespace quillon
