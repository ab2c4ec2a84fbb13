// A momentary key: a speed button that reports going down and coming up,
// as a console key does. A key that went down always comes up exactly
// once: when its mouse button is released, and also when the key is
// disabled, hidden or its window loses activation while held, since the
// release would otherwise never reach it and the unit would stay keyed.
// The key's own lit state is left to the page (it follows the unit).
#pragma once

#include <QObject>

#include <functional>

namespace mpu {
class TSRSpeedButton;
}

namespace mpu::pages {

class TMomentaryKey : public QObject {
  Q_OBJECT

 public:
  enum class Buttons { Left, Any };

  // Watches `key` (and lives as long as it does); `changed` is called with
  // true when the key goes down and with false when it comes up.
  TMomentaryKey(TSRSpeedButton* key, Buttons buttons, std::function<void(bool down)> changed);

  bool Held() const { return FHeld != Qt::NoButton; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LetGo();

  TSRSpeedButton* FKey;
  Buttons FButtons;
  std::function<void(bool)> FChanged;
  Qt::MouseButtons FHeld = Qt::NoButton;
};

}  // namespace mpu::pages
