// The toolbar bound to one editor: font name and size, normal/bold/italic/underline, the four
// alignments, copy, cut, paste and spell check. Windows add buttons of their own to it.
#pragma once

#include <QTextCharFormat>
#include <QToolBar>

class QActionGroup;
class QComboBox;
class QFontComboBox;

namespace quillon {

class TRichEdit;

class TRichToolBar : public QToolBar {
  Q_OBJECT
 public:
  explicit TRichToolBar(QWidget* parent = nullptr);
  void SetEditor(TRichEdit* editor);
  TRichEdit* Editor() const { return editor_; }

  // A button of the owning window, after the toolbar's own; its hint is its tool tip and
  // status tip.
  QAction* AddButton(const QString& objectName, const QString& text, const QString& hint, const QIcon& icon = {},
                     const QKeySequence& shortcut = {});

  QAction* Action(const QString& objectName) const;
  QFontComboBox* FontBox() const { return font_; }
  QComboBox* SizeBox() const { return size_; }

 private:
  QAction* add(const char* name, const QString& text, const QString& hint, const QIcon& icon = {},
               const QKeySequence& shortcut = {}, bool checkable = false);
  void mergeFormat(const QTextCharFormat& format);
  void updateFromEditor();

  TRichEdit* editor_ = nullptr;
  QFontComboBox* font_ = nullptr;
  QComboBox* size_ = nullptr;
  QAction* bold_ = nullptr;
  QAction* italic_ = nullptr;
  QAction* underline_ = nullptr;
  QActionGroup* align_ = nullptr;
  QList<QMetaObject::Connection> links_;
};

// Small drawn icons, so the toolbar looks the same whatever icon theme the desktop has.
QIcon AlignmentIcon(Qt::Alignment alignment);
QIcon LetterIcon(const QString& letter, bool bold, bool italic, bool underline);
QIcon PageBreakIcon();
QIcon ParagraphIcon();
QIcon WrapIcon();

}  // namespace quillon
