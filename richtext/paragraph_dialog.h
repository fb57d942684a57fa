// The paragraph dialog: indents in inches or centimetres, spacing and line height in points,
// every value kept in twips.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace quillon {

class TRichEdit;

enum class TLengthUnit { Inch, Cm };

// A length in twips as the dialog shows it: two decimals in inches or centimetres.
QString TwipsToUnitText(int twips, TLengthUnit unit);
// A field's text read back; empty is 0.
int UnitTextToTwips(const QString& text, TLengthUnit unit);
// Points are whole numbers, 20 twips each.
QString TwipsToPointText(int twips);
int PointTextToTwips(const QString& text);

class TParagraphPropDlg : public QDialog {
  Q_OBJECT
 public:
  TParagraphPropDlg(TRichEdit& editor, QWidget* parent = nullptr);

  // The twips of the fields: the first-line indent as a position, like the left indent.
  int FirstIndent() const;
  int LeftIndent() const;
  int RightIndent() const;
  int SpaceBeforePts() const;
  int SpaceAfterPts() const;
  int LineHeightPts() const;

  QLineEdit* FirstIndentEdit() const { return first_; }
  QLineEdit* LeftIndentEdit() const { return left_; }
  QLineEdit* RightIndentEdit() const { return right_; }
  QLineEdit* SpaceBeforeEdit() const { return before_; }
  QLineEdit* SpaceAfterEdit() const { return after_; }
  QLineEdit* LineHeightEdit() const { return line_; }
  QComboBox* UnitBox() const { return unit_; }
  QComboBox* FirstModeBox() const { return firstMode_; }

  void accept() override;

 private:
  TLengthUnit Unit() const;
  void UnitChanged();
  void FirstModeChanged();
  void SetHints();

  TRichEdit& editor_;
  QLineEdit* first_;
  QLineEdit* left_;
  QLineEdit* right_;
  QLineEdit* before_;
  QLineEdit* after_;
  QLineEdit* line_;
  QComboBox* unit_;
  QComboBox* firstMode_;
  TLengthUnit shownUnit_ = TLengthUnit::Inch;
  bool multiple_ = false;
};

}  // namespace quillon
