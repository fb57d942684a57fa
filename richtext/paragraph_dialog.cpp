/*
 * Paragraph dialog, plus the conversions between twips and field text. The constructor reads the
 * editor's current paragraph and shows the indents in the chosen unit and the spacing in points.
 * The fields hold only text: each getter converts its field's current text back to twips, and
 * accept writes all of them to the editor. shownUnit_ records the unit the indent texts are
 * written in, so a unit change can convert them. The first-line indent is shown as a position, the
 * left indent plus the first-line offset, and is stored back as the offset.
 */
#include "richtext/paragraph_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>
#include <cmath>

#include "richtext/rich_edit.h"

namespace quillon {

namespace {

// 1440 twips an inch divided by 2.54 centimetres an inch.
constexpr double kTwipsPerCm = 566.929;

// The C locale is tried first so "1.5" reads everywhere, then the user's locale (for example
// "1,5"); empty, unreadable or infinite input reads as 0.
double ReadNumber(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return 0;
  bool ok = false;
  double value = QLocale::c().toDouble(t, &ok);
  if (!ok) value = QLocale().toDouble(t, &ok);
  return ok && std::isfinite(value) ? value : 0;
}

// No indent or spacing beyond 22 inches makes sense on any paper.
int ClampTwips(double twips) { return int(std::lround(std::clamp(twips, -31680.0, 31680.0))); }

}  // namespace

QString TwipsToUnitText(int twips, TLengthUnit unit) {
  // For example, 720 twips is "0.50" in inches and "1.27" in centimetres.
  const double value = unit == TLengthUnit::Inch ? twips / 1440.0 : twips * 2.54 / 1440.0;
  return QString::number(value, 'f', 2);
}

int UnitTextToTwips(const QString& text, TLengthUnit unit) {
  // Reading back is clamped and rounded: "1.27" cm gives 1.27 * 566.929 = 720.0, which is 720
  // twips.
  return ClampTwips(ReadNumber(text) * (unit == TLengthUnit::Inch ? 1440.0 : kTwipsPerCm));
}

// Rounds to whole points, halves away from zero: 250 twips is 12.5 points, shown as "13".
QString TwipsToPointText(int twips) { return QString::number(std::lround(twips / 20.0)); }

// Fractional points are kept in twips: "12.5" gives 250.
int PointTextToTwips(const QString& text) { return ClampTwips(ReadNumber(text) * 20); }

TParagraphPropDlg::TParagraphPropDlg(TRichEdit& editor, QWidget* parent) : QDialog(parent), editor_(editor) {
  setWindowTitle(QStringLiteral("Paragraph Properties"));
  auto field = [this](const char* name, bool negative) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    // Each field accepts numbers from -440 (or 0 when negative is false) up to 1584, with at most
    // two decimals, in C-locale notation.
    auto* validator = new QDoubleValidator(negative ? -22 * 20 : 0, 22 * 1440 / 20.0, 2, edit);
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::StandardNotation);
    edit->setValidator(validator);
    edit->setMaximumWidth(90);
    return edit;
  };
  first_ = field("FirstIndent", true);
  left_ = field("LeftIndent", true);
  right_ = field("RightIndent", true);
  before_ = field("SpaceBeforePts", false);
  after_ = field("SpaceAfterPts", false);
  line_ = field("LineHeightPts", false);
  unit_ = new QComboBox(this);
  unit_->setObjectName(QStringLiteral("Units"));
  unit_->addItems({QStringLiteral("Inch"), QStringLiteral("Cm")});
  unit_->setToolTip(QStringLiteral("Change unit of measurement to inches or centimeters"));
  unit_->setStatusTip(unit_->toolTip());
  firstMode_ = new QComboBox(this);
  firstMode_->setObjectName(QStringLiteral("FirstMode"));
  firstMode_->addItems({QStringLiteral("Same as Left Indent"), QStringLiteral("Indented by")});

  auto* indents = new QGroupBox(QStringLiteral("Indents"), this);
  auto* indentForm = new QFormLayout(indents);
  indentForm->addRow(QStringLiteral("&Units:"), unit_);
  indentForm->addRow(QStringLiteral("&Left:"), left_);
  indentForm->addRow(QStringLiteral("&Right:"), right_);
  auto* firstRow = new QHBoxLayout;
  firstRow->addWidget(firstMode_);
  firstRow->addWidget(first_);
  auto* firstLabel = new QLabel(QStringLiteral("&First line:"), this);
  firstLabel->setBuddy(firstMode_);
  indentForm->addRow(firstLabel, firstRow);
  auto* spacing = new QGroupBox(QStringLiteral("Spacing (points)"), this);
  auto* spacingForm = new QFormLayout(spacing);
  spacingForm->addRow(QStringLiteral("&Before:"), before_);
  spacingForm->addRow(QStringLiteral("&After:"), after_);
  spacingForm->addRow(QStringLiteral("Line &height:"), line_);
  before_->setToolTip(QStringLiteral("Specify space before the paragraph in points"));
  after_->setToolTip(QStringLiteral("Specify space after the paragraph in points"));
  line_->setToolTip(QStringLiteral("Specify the line height in points (0 for single spacing)"));
  for (QLineEdit* e : {before_, after_, line_}) e->setStatusTip(e->toolTip());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  auto* groups = new QHBoxLayout;
  groups->addWidget(indents);
  groups->addWidget(spacing);
  layout->addLayout(groups);
  layout->addWidget(buttons);

  const TParagraphMetrics m = editor_.CurrentParagraph();
  left_->setText(TwipsToUnitText(m.LeftIndent, shownUnit_));
  right_->setText(TwipsToUnitText(m.RightIndent, shownUnit_));
  // The first line is shown as a position: a left indent of 720 and a first-line offset of -360
  // show as 360 twips, "0.25" inch.
  first_->setText(TwipsToUnitText(m.LeftIndent + m.FirstIndent, shownUnit_));
  before_->setText(TwipsToPointText(m.SpaceBefore));
  after_->setText(TwipsToPointText(m.SpaceAfter));
  // A height in multiples of the line (as other word processors write it) has no points to
  // show; it stays as it is unless a height is typed.
  multiple_ = m.LineHeight != 0 && editor_.textCursor().blockFormat().boolProperty(rpLineMultiple);
  // 240 twips are one line, so a height of 360 shows "1.50 lines" as a placeholder, and the field
  // stays empty.
  if (multiple_) line_->setPlaceholderText(QStringLiteral("%1 lines").arg(m.LineHeight / 240.0, 0, 'f', 2));
  else line_->setText(TwipsToPointText(m.LineHeight));
  // A zero offset starts in the mode where the first line follows the left indent.
  firstMode_->setCurrentIndex(m.FirstIndent != 0 ? 1 : 0);
  // Called once before the signals are connected, to set the enabled state and copy the left text.
  FirstModeChanged();
  SetHints();
  // Connected only after every field is filled, so the initial values trigger no handlers.
  connect(unit_, &QComboBox::currentIndexChanged, this, &TParagraphPropDlg::UnitChanged);
  connect(firstMode_, &QComboBox::currentIndexChanged, this, &TParagraphPropDlg::FirstModeChanged);
  // textEdited fires only on the user's typing, not on setText, so this mirroring does not loop
  // with FirstModeChanged.
  connect(left_, &QLineEdit::textEdited, this, [this] {
    if (firstMode_->currentIndex() == 0) first_->setText(left_->text());
  });
}

TLengthUnit TParagraphPropDlg::Unit() const { return unit_->currentIndex() == 1 ? TLengthUnit::Cm : TLengthUnit::Inch; }

void TParagraphPropDlg::UnitChanged() {
  // The values stay what they were; only the unit they are shown in changes.
  for (QLineEdit* e : {first_, left_, right_}) e->setText(TwipsToUnitText(UnitTextToTwips(e->text(), shownUnit_), Unit()));
  // Updated only after converting; the conversion needs the old unit.
  shownUnit_ = Unit();
  SetHints();
}

void TParagraphPropDlg::FirstModeChanged() {
  const bool same = firstMode_->currentIndex() == 0;
  first_->setEnabled(!same);
  // In the "same" mode the first-line field mirrors the left field and cannot be edited.
  if (same) first_->setText(left_->text());
}

void TParagraphPropDlg::SetHints() {
  const QString unit = Unit() == TLengthUnit::Inch ? QStringLiteral("inches") : QStringLiteral("centimeters");
  left_->setToolTip(QStringLiteral("Specify left indent for the paragraph in ") + unit);
  right_->setToolTip(QStringLiteral("Specify right indent for the paragraph in ") + unit);
  first_->setToolTip(QStringLiteral("Specify first line indent for the paragraph in ") + unit);
  for (QLineEdit* e : {left_, right_, first_}) e->setStatusTip(e->toolTip());
}

int TParagraphPropDlg::FirstIndent() const {
  // In the "same" mode the first-line field's text is ignored, and the first line sits at the left
  // indent.
  return firstMode_->currentIndex() == 0 ? LeftIndent() : UnitTextToTwips(first_->text(), Unit());
}
int TParagraphPropDlg::LeftIndent() const { return UnitTextToTwips(left_->text(), Unit()); }
int TParagraphPropDlg::RightIndent() const { return UnitTextToTwips(right_->text(), Unit()); }
int TParagraphPropDlg::SpaceBeforePts() const { return PointTextToTwips(before_->text()); }
int TParagraphPropDlg::SpaceAfterPts() const { return PointTextToTwips(after_->text()); }
int TParagraphPropDlg::LineHeightPts() const { return PointTextToTwips(line_->text()); }

void TParagraphPropDlg::accept() {
  TParagraphMetrics m = editor_.CurrentParagraph();
  m.SpaceBefore = SpaceBeforePts();
  // A multiple height is kept as it is when the field is left empty; typing a value replaces it
  // with a height in points.
  if (!multiple_ || !line_->text().trimmed().isEmpty()) m.LineHeight = LineHeightPts();
  m.SpaceAfter = SpaceAfterPts();
  m.LeftIndent = LeftIndent();
  // The position goes back to an offset: a first line at 360 with a left indent of 720 stores
  // -360.
  m.FirstIndent = FirstIndent() - m.LeftIndent;
  m.RightIndent = RightIndent();
  editor_.SetCurrentParagraph(m);
  QDialog::accept();
}

}  // namespace quillon
