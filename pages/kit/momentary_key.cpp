/*
 * Turns mouse presses on a speed button into exactly one down call and one up call of the
 * `changed` callback. The filter keeps the set of mouse buttons held on the key: down is reported
 * when the first button arrives and up when the last one is released. LetGo forces the up when the
 * key is disabled, hidden or its window deactivates. The filter never consumes an event, so the
 * button still behaves as usual.
 */
#include "pages/kit/momentary_key.h"

#include <QEvent>
#include <QMouseEvent>

#include "controls/sr_speed_button.h"

namespace mpu::pages {

TMomentaryKey::TMomentaryKey(TSRSpeedButton* key, Buttons buttons,
                             std::function<void(bool)> changed)
    : QObject(key), FKey(key), FButtons(buttons), FChanged(std::move(changed)) {
  key->installEventFilter(this);
}

bool TMomentaryKey::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FKey) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // A disabled key still sees the press on its way to the parent.
      const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
      // With Buttons::Left only the left button counts. A press on a disabled key is not recorded,
      // so its later release is ignored as well.
      if (!FKey->isEnabled() || (FButtons == Buttons::Left && button != Qt::LeftButton)) break;
      const bool first = FHeld == Qt::NoButton;
      // For example, left then right pressed gives a single down call. Releasing left leaves right
      // held, so the up call waits for the right release.
      FHeld |= button;
      if (first) FChanged(true);
      break;
    }
    case QEvent::MouseButtonRelease: {
      const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
      // A release of a button that was never recorded changes nothing and raises no up.
      if (!(FHeld & button)) break;
      FHeld &= ~Qt::MouseButtons(button);
      if (FHeld == Qt::NoButton) FChanged(false);
      break;
    }
    case QEvent::EnabledChange:
      if (!FKey->isEnabled()) LetGo();
      break;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
      LetGo();
      break;
    default:
      break;
  }
  return false;
}

void TMomentaryKey::LetGo() {
  if (FHeld == Qt::NoButton) return;
  FHeld = Qt::NoButton;
  FChanged(false);
}

}  // namespace mpu::pages
