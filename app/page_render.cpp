/*
 * Renders the current fax record into a fax file and supplies the texts of the fields that a cover
 * or document can contain. FaxFieldTexts maps field numbers to text callbacks. CreateFaxFile reads
 * the record's fields and both rich texts from the store and hands them, with that callback, to
 * RenderFax. Meanwhile the cursor, button bar and status line show that work is going on.
 */
#include "app/page_render.h"

#include <QApplication>
#include <QTime>
#include <QWidget>

#include "app/fax_tables.h"
#include "app/forms.h"
#include "db/dbf_format.h"
#include "db/xbase.h"

namespace quillon {

namespace {

// Every field text is cut to kMaxFieldText characters.
QString Cut(const QString& text) { return text.left(kMaxFieldText); }

}  // namespace

TFieldTextFunc FaxFieldTexts(std::function<QString()> recipient, std::function<QString()> number,
                             std::function<QString()> subject) {
  return [recipient, number, subject](int field) -> std::optional<QString> {
    switch (field) {
      case 1: return Cut(recipient());
      case 2: return Cut(number());
      case 3: return Cut(subject());
      case 4: {
        // Date and time are read anew on each call, just as the three given functions are called
        // each time their field is asked for.
        const db::Ymd today = db::Today();
        return Cut(QString::fromStdString(db::FormatDate(db::DaysFromYmd(today), db::FormatSettings().ShortDateFormat)));
      }
      case 5: return Cut(QTime::currentTime().toString(QStringLiteral("hh:mm")));
      // Any other field number yields no text, not an empty one.
      default: return std::nullopt;
    }
  };
}

std::string CreateFaxFile(TFaxStore& store, int& lastPageCount, QWidget* buttonBar,
                          const std::function<void(const QString&)>& status) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (buttonBar) buttonBar->setEnabled(false);
  // Lets the store handle pending events when it has a handler, so the status text and wait cursor
  // appear during long work.
  auto pump = [&store] {
    if (store.ProcessMessages) store.ProcessMessages();
  };
  auto restore = [&] {
    QApplication::restoreOverrideCursor();
    if (buttonBar) buttonBar->setEnabled(true);
    if (status) status(QString());
  };
  if (status) status(QStringLiteral("Creating fax file"));
  pump();
  TFaxRenderResult result;
  try {
    db::TTable& table = store.FaxTable;
    const QString recipient = QString::fromStdString(table.FieldByName("RECIPIENT").AsString());
    const QString number = QString::fromStdString(table.FieldByName("PHONE").AsString());
    const QString subject = QString::fromStdString(table.FieldByName("SUBJECT").AsString());
    const std::string cover = store.LoadRichText("RTFCOVER", store.FaxXBase);
    // A text that cannot be read is not sent as an empty page.
    if (!store.LastRichTextError.empty()) throw db::EDatabaseError(store.LastRichTextError);
    const std::string document = store.LoadRichText("RTFDOC", store.FaxXBase);
    if (!store.LastRichTextError.empty()) throw db::EDatabaseError(store.LastRichTextError);
    // The lambdas return the copies read above, so the fields show the values the record had when
    // rendering began.
    result = RenderFax(cover, document,
                       FaxFieldTexts([=] { return recipient; }, [=] { return number; }, [=] { return subject; }),
                       store.AppDir(), status, pump);
  } catch (...) {
    // The cursor, button bar and status line are restored before any failure, database error
    // included, is passed on to the caller.
    restore();
    throw;
  }
  restore();
  // An empty file name means nothing was rendered; lastPageCount is then left unchanged and "" is
  // returned.
  if (result.FileName.empty()) {
    InfoBox(QStringLiteral("Fax has no contents or cover sheet"));
    return {};
  }
  lastPageCount = result.PageCount;
  return result.FileName;
}

}  // namespace quillon
