/*
 * Builds a formatting toolbar for a TRichEdit: font family and size boxes, Normal, Bold, Italic
 * and Underline buttons, an exclusive group of four alignments, and clipboard and spelling
 * commands, with small icons drawn in code. Nothing acts until SetEditor attaches an editor, and
 * every handler checks editor_ first. Character changes go through mergeFormat to the selection or
 * the editor's current format. updateFromEditor copies the format at the cursor back into the
 * controls whenever the cursor or the format changes. Shortcuts are scoped to the widget and its
 * children and added to the editor, so they fire while the editor has the focus.
 */
#include "richtext/rich_toolbar.h"

#include <QActionGroup>
#include <QComboBox>
#include <QFontComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>

#include "richtext/rich_edit.h"

namespace quillon {

namespace {

// The size of every drawn icon, also set as the toolbar's icon size so the icons are not scaled.
constexpr int kIconSize = 16;

QPixmap Blank() {
  QPixmap pixmap(kIconSize, kIconSize);
  // Transparent, so only the strokes drawn later show on the button.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QIcon AlignmentIcon(Qt::Alignment alignment) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setPen(QPen(Qt::black, 1));
  const int widths[] = {14, 9, 14, 11, 14};
  for (int i = 0; i < 5; ++i) {
    int w = alignment & Qt::AlignJustify ? 14 : widths[i];
    int x = 1;
    // Right-aligned, a 9-pixel line starts at 6 and ends at 14; centred, it starts at (16 - 9) / 2
    // = 3.
    if (alignment & Qt::AlignRight) x = 15 - w;
    if (alignment & Qt::AlignHCenter) x = (16 - w) / 2;
    p.drawLine(x, 2 + i * 3, x + w - 1, 2 + i * 3);
  }
  return QIcon(pixmap);
}

QIcon LetterIcon(const QString& letter, bool bold, bool italic, bool underline) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  QFont font(QStringLiteral("DejaVu Serif"));
  // A pixel size, not points, so the letter fills the icon whatever the screen's resolution.
  font.setPixelSize(13);
  font.setBold(bold);
  font.setItalic(italic);
  font.setUnderline(underline);
  p.setFont(font);
  p.drawText(pixmap.rect(), Qt::AlignCenter, letter);
  return QIcon(pixmap);
}

QIcon PageBreakIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  // Two page outlines with a dotted line between them.
  p.drawRect(3, 0, 9, 5);
  p.setPen(QPen(Qt::black, 1, Qt::DotLine));
  p.drawLine(0, 8, 15, 8);
  p.setPen(Qt::black);
  p.drawRect(3, 11, 9, 5);
  return QIcon(pixmap);
}

QIcon ParagraphIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(14);
  p.setFont(font);
  // The pilcrow sign.
  p.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(0x00B6)));
  return QIcon(pixmap);
}

QIcon WrapIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  // A line, an arrow turning back to the left at y 9, and a shorter line below, drawn as wrapped
  // text.
  p.drawLine(1, 3, 13, 3);
  p.drawLine(13, 3, 13, 9);
  p.drawLine(13, 9, 4, 9);
  p.drawLine(4, 9, 7, 6);
  p.drawLine(4, 9, 7, 12);
  p.drawLine(1, 14, 9, 14);
  return QIcon(pixmap);
}

TRichToolBar::TRichToolBar(QWidget* parent) : QToolBar(parent) {
  setIconSize(QSize(kIconSize, kIconSize));
  font_ = new QFontComboBox(this);
  font_->setObjectName(QStringLiteral("FontName"));
  font_->setToolTip(QStringLiteral("Font name"));
  font_->setStatusTip(font_->toolTip());
  font_->setMaximumWidth(170);
  addWidget(font_);
  size_ = new QComboBox(this);
  size_->setObjectName(QStringLiteral("FontSize"));
  size_->setEditable(true);
  // Typed sizes are limited to whole numbers from 1 to 400.
  size_->setValidator(new QIntValidator(1, 400, size_));
  for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) size_->addItem(QString::number(s));
  size_->setToolTip(QStringLiteral("Font size"));
  size_->setStatusTip(size_->toolTip());
  size_->setMinimumContentsLength(3);
  addWidget(size_);
  addSeparator();

  // Normal is a plain button; the other three are checkable so that their state can mirror the
  // text at the cursor.
  QAction* normal = add("Normal", QStringLiteral("Normal"), QStringLiteral("Normal text"), LetterIcon("N", false, false, false));
  bold_ = add("Bold", QStringLiteral("Bold"), QStringLiteral("Bold"), LetterIcon("B", true, false, false), QKeySequence::Bold, true);
  italic_ = add("Italic", QStringLiteral("Italic"), QStringLiteral("Italic"), LetterIcon("I", false, true, false), QKeySequence::Italic, true);
  underline_ = add("Underline", QStringLiteral("Underline"), QStringLiteral("Underline"), LetterIcon("U", false, false, true),
                   QKeySequence::Underline, true);
  addSeparator();
  // A QActionGroup is exclusive by default, so checking one alignment unchecks the others.
  align_ = new QActionGroup(this);
  // AlignAbsolute keeps left and right from swapping in right-to-left text.
  const struct {
    const char* name;
    const char* text;
    Qt::Alignment alignment;
    QKeySequence key;
  } alignments[] = {
      {"AlignLeft", "Align left", Qt::AlignLeft | Qt::AlignAbsolute, QKeySequence(Qt::CTRL | Qt::Key_L)},
      {"AlignRight", "Align right", Qt::AlignRight | Qt::AlignAbsolute, QKeySequence(Qt::CTRL | Qt::Key_R)},
      {"Justify", "Justify", Qt::AlignJustify, QKeySequence(Qt::CTRL | Qt::Key_J)},
      {"Center", "Centre", Qt::AlignHCenter, QKeySequence(Qt::CTRL | Qt::Key_E)},
  };
  for (const auto& a : alignments) {
    QAction* action = add(a.name, QString::fromLatin1(a.text), QString::fromLatin1(a.text), AlignmentIcon(a.alignment), a.key, true);
    // Kept as an int so updateFromEditor can compare each action's alignment with the editor's.
    action->setData(int(a.alignment));
    align_->addAction(action);
    // Each lambda captures its own alignment by value.
    connect(action, &QAction::triggered, this, [this, alignment = a.alignment] {
      if (editor_) editor_->setAlignment(alignment);
    });
  }
  addSeparator();
  // The desktop theme's icons (full colour or symbolic); the style has no clipboard icons of its
  // own, so without a theme those commands are words only.
  auto themed = [](const char* theme) {
    // A theme without the full-colour name may have the symbolic one; the result can still be a
    // null icon.
    const QString name = QString::fromLatin1(theme);
    QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QIcon::fromTheme(name + QStringLiteral("-symbolic")) : icon;
  };
  QAction* copy = add("Copy", QStringLiteral("Copy"), QStringLiteral("Copy the selection to the clipboard"),
                      themed("edit-copy"));
  QAction* cut = add("Cut", QStringLiteral("Cut"), QStringLiteral("Cut the selection to the clipboard"),
                     themed("edit-cut"));
  QAction* paste = add("Paste", QStringLiteral("Paste"), QStringLiteral("Paste from the clipboard"),
                       themed("edit-paste"));
  QIcon spellIcon = themed("tools-check-spelling");
  // Only Spelling falls back to an icon from the style.
  if (spellIcon.isNull()) spellIcon = style()->standardIcon(QStyle::SP_DialogApplyButton);
  QAction* spell = add("SpellCheck", QStringLiteral("Spelling"), QStringLiteral("Check the spelling"), spellIcon,
                       QKeySequence(Qt::Key_F7));
  // The commands named by words show them beside their icons.
  for (QAction* action : {copy, cut, paste, spell}) {
    // widgetForAction gives the button the toolbar made for the action; the cast checks that it is
    // a QToolButton.
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  addSeparator();

  // Resets only the weight, italics and underline; the font and size stay.
  connect(normal, &QAction::triggered, this, [this] {
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    mergeFormat(format);
  });
  // Bold's checked state after the click decides the weight.
  connect(bold_, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat format;
    format.setFontWeight(on ? QFont::Bold : QFont::Normal);
    mergeFormat(format);
  });
  connect(italic_, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat format;
    format.setFontItalic(on);
    mergeFormat(format);
  });
  connect(underline_, &QAction::triggered, this, [this](bool on) {
    QTextCharFormat format;
    format.setFontUnderline(on);
    mergeFormat(format);
  });
  connect(font_, &QFontComboBox::textActivated, this, [this](const QString& family) {
    QTextCharFormat format;
    format.setFontFamilies({family});
    mergeFormat(format);
  });
  connect(size_, &QComboBox::textActivated, this, [this](const QString& text) {
    const int points = text.toInt();
    // toInt gives 0 for text that is not a number, so such entries are ignored.
    if (points <= 0) return;
    QTextCharFormat format;
    format.setFontPointSize(points);
    mergeFormat(format);
  });
  connect(copy, &QAction::triggered, this, [this] {
    if (editor_) editor_->copy();
  });
  connect(cut, &QAction::triggered, this, [this] {
    if (editor_) editor_->cut();
  });
  connect(paste, &QAction::triggered, this, [this] {
    if (editor_) editor_->paste();
  });
  connect(spell, &QAction::triggered, this, [this] {
    // The toolbar only raises the editor's signal; whoever is connected to it runs the check.
    if (editor_) emit editor_->SpellCheckRequested();
  });
}

QAction* TRichToolBar::add(const char* name, const QString& text, const QString& hint, const QIcon& icon,
                           const QKeySequence& shortcut, bool checkable) {
  QAction* action = addAction(icon, text);
  action->setObjectName(QString::fromLatin1(name));
  action->setToolTip(hint);
  action->setStatusTip(hint);
  action->setCheckable(checkable);
  // Only actions with a shortcut are scoped to the widget and its children; SetEditor later adds
  // them to the editor.
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
  return action;
}

QAction* TRichToolBar::AddButton(const QString& objectName, const QString& text, const QString& hint, const QIcon& icon,
                                 const QKeySequence& shortcut) {
  QAction* action = addAction(icon, text);
  action->setObjectName(objectName);
  action->setToolTip(hint);
  action->setStatusTip(hint);
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A button added after SetEditor registers its shortcut here, because SetEditor added only the
    // actions that existed then.
    if (editor_) editor_->addAction(action);
  }
  return action;
}

QAction* TRichToolBar::Action(const QString& objectName) const {
  // The first action with that object name, or null when there is none.
  for (QAction* action : actions())
    if (action->objectName() == objectName) return action;
  return nullptr;
}

void TRichToolBar::SetEditor(TRichEdit* editor) {
  // Links to an earlier editor are cut first, so only one editor drives the controls.
  for (const QMetaObject::Connection& link : links_) disconnect(link);
  links_.clear();
  editor_ = editor;
  if (!editor_) return;
  // The shortcuts work while the editor has the focus, wherever the toolbar is.
  for (QAction* action : actions())
    if (!action->shortcut().isEmpty()) editor_->addAction(action);
  links_.append(connect(editor_, &QTextEdit::currentCharFormatChanged, this, &TRichToolBar::updateFromEditor));
  links_.append(connect(editor_, &QTextEdit::cursorPositionChanged, this, &TRichToolBar::updateFromEditor));
  // If the editor is deleted first, the toolbar stops using it.
  links_.append(connect(editor_, &QObject::destroyed, this, [this] { editor_ = nullptr; }));
  updateFromEditor();
}

void TRichToolBar::mergeFormat(const QTextCharFormat& format) {
  if (!editor_) return;
  QTextCursor cursor = editor_->textCursor();
  // Without a selection the format is merged into the editor's current format; with one, straight
  // into the selected text.
  if (!cursor.hasSelection()) {
    editor_->mergeCurrentCharFormat(format);
  } else {
    cursor.mergeCharFormat(format);
  }
  // Focus goes back to the editor, so typing continues after a click.
  editor_->setFocus();
  updateFromEditor();
}

void TRichToolBar::updateFromEditor() {
  if (!editor_) return;
  const QTextCharFormat format = editor_->currentCharFormat();
  const QStringList families = format.fontFamilies().toStringList();
  // An empty family list falls back to the family of the format's resolved font.
  const QString family = families.isEmpty() ? format.font().family() : families.front();
  {
    // Signals are blocked so that showing the format does not apply it back to the text.
    const QSignalBlocker block(font_);
    font_->setCurrentFont(QFont(family));
    font_->setEditText(family);
  }
  {
    const QSignalBlocker block(size_);
    // A point size of 0 means the format sets none, and the resolved font's size is shown instead.
    const double points = format.fontPointSize() > 0 ? format.fontPointSize() : format.font().pointSizeF();
    size_->setEditText(QString::number(points));
  }
  // Any weight from DemiBold up counts as bold.
  bold_->setChecked(format.fontWeight() >= QFont::DemiBold);
  italic_->setChecked(format.fontItalic());
  underline_->setChecked(format.fontUnderline());
  const Qt::Alignment alignment = editor_->alignment();
  for (QAction* action : align_->actions()) {
    const Qt::Alignment mine = Qt::Alignment(action->data().toInt());
    const auto horizontal = [](Qt::Alignment a) { return a & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify); };
    // Only the horizontal bits are compared, so AlignAbsolute does not matter, and an alignment
    // without any counts as left; the first match is checked and the group unchecks the rest.
    if (horizontal(mine) == horizontal(alignment) || (horizontal(alignment) == 0 && (mine & Qt::AlignLeft))) {
      action->setChecked(true);
      break;
    }
  }
}

}  // namespace quillon
