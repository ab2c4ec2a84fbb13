#include "pages/kit/disabled_reason.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QToolTip>
#include <QVariant>
#include <QWidget>

#include "pages/kit/main_page.h"

namespace mpu::pages {

namespace {

constexpr const char* kReasonProperty = "disabledReason";

// The default of the page `w` sits on; empty outside a page.
QString PageDefault(const QWidget* w) {
  for (const QWidget* a = w; a; a = a->parentWidget()) {
    if (const auto* page = qobject_cast<const TMainPage*>(a)) return page->DefaultDisabledReason();
    if (a->isWindow()) break;
  }
  return {};
}

// Shows the tooltip of a disabled widget with its reason.
class TDisabledReasonTips : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (w->isEnabled()) return false;
    const QString text = ToolTipText(w);
    if (text.isEmpty() || DisabledReason(w).isEmpty()) return false;
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, w);
    return true;
  }
};

}  // namespace

void SetDisabledReason(QWidget* w, const QString& reason) {
  if (w) w->setProperty(kReasonProperty, reason.isEmpty() ? QVariant() : QVariant(reason));
}

void SetEnabledOr(QWidget* w, bool enabled, const QString& whyNot) {
  if (!w) return;
  SetDisabledReason(w, enabled ? QString() : whyNot);
  w->setEnabled(enabled);
}

QString DisabledReason(const QWidget* w) {
  if (!w || w->isEnabled()) return {};
  const QString fallback = PageDefault(w);
  QString reason;
  for (const QWidget* a = w; a; a = a->parentWidget()) {
    // Only a widget that was disabled itself has a reason; the ones inside
    // it are disabled through it.
    if (a->testAttribute(Qt::WA_ForceDisabled)) {
      QString own = a->property(kReasonProperty).toString();
      if (own.isEmpty()) own = fallback;
      if (!own.isEmpty()) reason = own;
    }
    if (a->isWindow()) break;
  }
  return reason;
}

QString ToolTipText(const QWidget* w) {
  if (!w) return {};
  QString hint;
  // A control without a hint of its own shows the one of the group around it.
  for (const QWidget* a = w; a && hint.isEmpty(); a = a->parentWidget()) {
    hint = a->toolTip();
    if (a->isWindow()) break;
  }
  const QString reason = DisabledReason(w);
  if (reason.isEmpty()) return hint;
  const QString why = QStringLiteral("Disabled: ") + reason;
  return hint.isEmpty() || hint == reason ? why : hint + '\n' + why;
}

void InstallDisabledReasonTips() {
  static QPointer<TDisabledReasonTips> installed;
  if (installed || !qApp) return;
  installed = new TDisabledReasonTips(qApp);
  qApp->installEventFilter(installed);
}

}  // namespace mpu::pages
