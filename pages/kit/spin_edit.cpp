/*
 * Implements the two number boxes. validate lets well-formed numbers through as Intermediate even
 * when they are out of range, and TakeTyped decides, on Enter or focus loss, whether the typed
 * text may become the value. A refused value leaves the old value in place and marks the box with
 * a red palette, a "refused" property and a tooltip reason. FHint keeps the original tooltip so
 * HideRefusal can restore it. Any later valueChanged clears the refusal.
 */
#include "pages/kit/spin_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace mpu::pages {

namespace {

const QColor kRefusedBase{255, 214, 214};
const QColor kRefusedText{140, 0, 0};

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// Page Up / Page Down step by the page step instead of ten steps; true
// when the key was one of them.
template <class Edit, class Value>
bool PageKey(Edit& edit, QKeyEvent* event, Value pageStep) {
  // Other keys return false so that the caller hands them to the base class. setValue clamps the
  // sum to the range.
  int direction = 0;
  if (event->key() == Qt::Key_PageUp) direction = 1;
  else if (event->key() == Qt::Key_PageDown) direction = -1;
  else return false;
  edit.setValue(edit.value() + direction * pageStep);
  event->accept();
  return true;
}

// The typed text without prefix, suffix and surrounding blanks.
QString Typed(const QString& text, const QString& prefix, const QString& suffix) {
  QString t = text;
  // The prefix and suffix are removed only when present. Text typed into them stays and then fails
  // the number patterns.
  if (!prefix.isEmpty() && t.startsWith(prefix)) t.remove(0, prefix.size());
  if (!suffix.isEmpty() && t.endsWith(suffix)) t.chop(suffix.size());
  return t.trimmed();
}

bool WholeNumber(const QString& t) {
  static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
  return re.match(t).hasMatch();
}

// A number with at most `decimals` digits after the point ('.' or the
// locale's).
bool DecimalNumber(const QString& t, int decimals) {
  // With decimals 1: "12.3", ".5" and "3," pass, while "12.34" fails on two digits after the
  // point. The larger of the two indexOf results finds whichever separator was used.
  static const QRegularExpression re(QStringLiteral("^[+-]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)$"));
  if (!re.match(t).hasMatch()) return false;
  const qsizetype point = std::max(t.indexOf('.'), t.indexOf(','));
  return point < 0 || t.size() - point - 1 <= decimals;
}

// Shows `reason` on the box (red, in its tooltip), remembering the hint.
template <class Edit>
void ShowRefusal(Edit& edit, QString& refusal, QString& hint, const QString& reason) {
  // The hint is captured only on the first refusal in a row; otherwise a second refusal would save
  // the red tooltip as the hint.
  if (refusal.isEmpty()) hint = edit.toolTip();
  refusal = reason;
  edit.setProperty("refused", true);
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Base, kRefusedBase);
  palette.setColor(QPalette::Text, kRefusedText);
  edit.setPalette(palette);
  edit.setToolTip(hint.isEmpty() ? reason : hint + '\n' + reason);
}

template <class Edit>
void HideRefusal(Edit& edit, QString& refusal, const QString& hint) {
  // Returning early matters because ClearRefusal runs on every valueChanged. Without it, each
  // value change would reset the palette and tooltip.
  if (refusal.isEmpty()) return;
  refusal.clear();
  edit.setProperty("refused", false);
  edit.setPalette(QPalette());
  edit.setToolTip(hint);
}

// The box shows its value again (`text`), all selected for the next try.
void ShowValueAgain(QAbstractSpinBox& edit, const QString& text) {
  // The refused digits are replaced in the inner line edit by the value the box keeps.
  edit.findChild<QLineEdit*>()->setText(text);
  edit.selectAll();
}

template <class Edit>
void Prepare(Edit& edit) {
  edit.setAlignment(Qt::AlignRight);
  // Without keyboard tracking the base class commits typed text only on Enter or focus loss, not
  // per keystroke.
  edit.setKeyboardTracking(false);
}

}  // namespace

// ---------------------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  Prepare(*this);
  // A value change, from the user or from code, drops a refusal shown before.
  connect(this, &QSpinBox::valueChanged, this, [this] { ClearRefusal(); });
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  const QValidator::State state = QSpinBox::validate(input, pos);
  // Only text the base class calls Invalid is checked again. Invalid text would be rejected by the
  // line edit as it is typed, so a whole number or a lone sign becomes Intermediate here and can
  // reach TakeTyped.
  if (state != QValidator::Invalid) return state;
  // A whole number outside the range may be typed (its sign too); it is
  // refused when taken.
  static const QRegularExpression partial(QStringLiteral("^[+-]?[0-9]*$"));
  return partial.match(Typed(input, prefix(), suffix())).hasMatch() ? QValidator::Intermediate
                                                                    : QValidator::Invalid;
}

bool TSpinEdit::TakeTyped() {
  const QString typed = Typed(lineEdit()->text(), prefix(), suffix());
  // Text that is not a plain whole number (empty, or only a sign) is left to the spin box's own
  // handling.
  if (!WholeNumber(typed)) return true;  // the spin box's own rules apply
  bool ok = false;
  const qlonglong v = typed.toLongLong(&ok);
  const bool inRange = ok && v >= minimum() && v <= maximum();
  // Example with range 0..100, step 5 and StepsOnly: "35" is taken, and "37" is refused (37 leaves
  // 2 over a step) with "in steps of 5" added. "200" is refused as out of range, and so is a
  // number too large for toLongLong.
  const bool onStep = !FStepsOnly || singleStep() <= 1 || (v - minimum()) % singleStep() == 0;
  if (inRange && onStep) {
    ClearRefusal();
    return true;
  }
  QString reason = QStringLiteral("%1 refused: the range is %2 to %3").arg(typed).arg(minimum()).arg(maximum());
  if (FStepsOnly && singleStep() > 1) reason += QStringLiteral(" in steps of %1").arg(singleStep());
  ShowRefusal(*this, FRefusal, FHint, reason);
  // On focus loss the base handler still runs afterwards. Because the text is now the current
  // value again, it commits nothing new.
  ShowValueAgain(*this, prefix() + textFromValue(value()) + suffix());
  return false;
}

void TSpinEdit::ClearRefusal() { HideRefusal(*this, FRefusal, FHint); }

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  // A refused Enter is consumed here; a taken Enter goes on to the base class, which commits the
  // text.
  if (IsEnter(event) && !TakeTyped()) {
    event->accept();
    return;
  }
  if (!PageKey(*this, event, FPageStep)) QSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  // The result is not needed: focus leaves either way, and a refused value has already been put
  // back.
  TakeTyped();
  QSpinBox::focusOutEvent(event);
}

// ---------------------------------------------------------------------------

TFloatSpinEdit::TFloatSpinEdit(QWidget* parent) : QDoubleSpinBox(parent) {
  Prepare(*this);
  // One decimal and a step of a tenth match the default page step of 0.1.
  setDecimals(1);
  setSingleStep(0.1);
  connect(this, &QDoubleSpinBox::valueChanged, this, [this] { ClearRefusal(); });
}

QValidator::State TFloatSpinEdit::validate(QString& input, int& pos) const {
  const QValidator::State state = QDoubleSpinBox::validate(input, pos);
  // This follows the whole-number box, but a partial decimal passes only with no more digits after
  // the point than the box shows. With one decimal, "-1." and "99.5" pass, while "99.55" stays
  // Invalid.
  if (state != QValidator::Invalid) return state;
  static const QRegularExpression partial(QStringLiteral("^[+-]?[0-9]*([.,][0-9]*)?$"));
  const QString typed = Typed(input, prefix(), suffix());
  const qsizetype point = std::max(typed.indexOf('.'), typed.indexOf(','));
  const bool fits = point < 0 || typed.size() - point - 1 <= decimals();
  return partial.match(typed).hasMatch() && fits ? QValidator::Intermediate : QValidator::Invalid;
}

bool TFloatSpinEdit::TakeTyped() {
  QString typed = Typed(lineEdit()->text(), prefix(), suffix());
  // Text with more digits than decimals(), or no number at all, is left to the spin box's own
  // handling.
  if (!DecimalNumber(typed, decimals())) return true;
  typed.replace(',', '.');
  bool ok = false;
  const double v = typed.toDouble(&ok);
  // Compared as shown: a value that rounds onto the range's end is in it.
  const double scale = std::pow(10.0, decimals());
  // The text has at most decimals() digits, so rounding only removes binary error from the parse,
  // and the 1e-9 margin does the same at the range ends. With range 0.0..10.0, "10.0" is taken and
  // "10.1" refused.
  const double shown = std::round(v * scale) / scale;
  if (ok && shown >= minimum() - 1e-9 && shown <= maximum() + 1e-9) {
    ClearRefusal();
    return true;
  }
  ShowRefusal(*this, FRefusal, FHint,
              QStringLiteral("%1 refused: the range is %2 to %3")
                  .arg(typed, textFromValue(minimum()), textFromValue(maximum())));
  ShowValueAgain(*this, prefix() + textFromValue(value()) + suffix());
  return false;
}

void TFloatSpinEdit::ClearRefusal() { HideRefusal(*this, FRefusal, FHint); }

void TFloatSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event) && !TakeTyped()) {
    event->accept();
    return;
  }
  if (!PageKey(*this, event, FPageStep)) QDoubleSpinBox::keyPressEvent(event);
}

void TFloatSpinEdit::focusOutEvent(QFocusEvent* event) {
  TakeTyped();
  QDoubleSpinBox::focusOutEvent(event);
}

}  // namespace mpu::pages
