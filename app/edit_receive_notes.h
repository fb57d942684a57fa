// The note a user keeps on a received fax ("who it was from, what it was about"), edited from
// the Edit command on the "Received" page.
#pragma once

#include "app/status_dialog.h"

class QLabel;
class QLineEdit;

namespace quillon {

class TFaxStore;

class TEditReceiveNotes : public TStatusDialog {
  Q_OBJECT
 public:
  explicit TEditReceiveNotes(QWidget* parent = nullptr);
  QLabel* From = nullptr;
  QLineEdit* Notes = nullptr;
};

// Edits the note of the received table's current fax; returns whether it was changed. The
// table goes back to the fax that was edited before the note is stored, since a fax that
// arrived while the window was open may have moved the current record.
bool EditReceivedFax(TFaxStore& store, QWidget* parent);

}  // namespace quillon
