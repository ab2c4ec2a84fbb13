// The "GPIO" page (AdvOfficePage3): the general purpose input and output
// circuits of the unit's ports and the soft functions.
//
// Sub-pages of pcGPIOCircuits: AES / LINE, TBU, PROGRAMMABLE, AUXILIARY
// (a port selector and the groups " Input A ", " Input B ", " Output A ",
// " Output B " of the port's two circuits; TBU has no " Input B ") and
// SOFT TRIGGERS (the eight general purpose triggers, "DTX ON", the on-air
// live log and the ON AIR input).
//
// A change of any control of a group sends that circuit side whole; a
// report fills a group only while its port is the one shown (even circuit
// A, odd circuit B). The controls are the state.
#pragma once

#include <array>
#include <cstdint>

#include "pages/gpio/gpio_tables.h"
#include "pages/kit/main_page.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QSpinBox;
class QTabWidget;

namespace mpu {
class TSRLED;
class TSRSpeedButton;
}  // namespace mpu

namespace mpu::pages {

class TGpioPage : public TMainPage {
  Q_OBJECT

 public:
  // The groups of a circuit sub-page.
  enum GroupSlot : int { gsInputA = 0, gsInputB, gsOutputA, gsOutputB, kGroupSlotCount };

  static constexpr int kPulseLengthMin = 100;
  static constexpr int kPulseLengthMax = 2000;
  static constexpr int kPulseLengthStep = 100;
  static constexpr int kPulseLengthPageStep = 500;

  TGpioPage(TPageHost& host, QWidget* parent = nullptr);

  void UpdateControlStates(TMPUConnectionStatus connection, TMPUSessionStatus session) override;
  void RefreshPage() override;

  // GPI and GPO circuit configurations and soft function states.
  void HandleReport(const TMPUResponseMsg& report) override;
  // The active page changed: the "Repeating" rule holds while this page is
  // the active one.
  void ApplyRepeatingRule();

  // The page's Set operations: guard down, connection open, a circuit selected.
  void SetGPIConfig(std::uint8_t Circuit, std::uint16_t S, bool Momentary, bool NormallyClosed, int Function);
  void SetGPOConfig(std::uint8_t Circuit, std::uint16_t S, int Interval, bool Momentary, bool Repeating,
                    bool NormallyClosed, int Function);

  // A client's hold of the DTX mode or the live log: the button is shown
  // down while Tag is non-zero and cannot be used from this page.
  void SetDTXModeTag(int Tag);
  void SetLiveLogTag(int Tag);

 signals:
  // The unit's CTA on-air input (soft function 11) changed.
  void OnAirStatusChanged(bool active);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One circuit side: the controls it is sent from and shown in.
  struct CircuitGroup {
    gpio::GpioSubPage Page = gpio::gspInSource;
    bool Output = false;
    bool Second = false;  // circuit B
    QGroupBox* Box = nullptr;
    QComboBox* Function = nullptr;
    const gpio::GpioFunctionList* Functions = nullptr;
    QComboBox* Assign = nullptr;          // TBU and PROGRAMMABLE only
    QCheckBox* NormallyClosed = nullptr;  // "Inverted" on inputs
    QCheckBox* Momentary = nullptr;
    QSpinBox* PulseLength = nullptr;  // outputs only
    QCheckBox* Repeating = nullptr;   // outputs only
  };

  // The group of a circuit sub-page; null for TBU's " Input B " and for
  // SOFT TRIGGERS.
  const CircuitGroup* Group(gpio::GpioSubPage page, GroupSlot slot) const;
  QComboBox* PortSelector(gpio::GpioSubPage page) const;
  // The circuit a group is sent as, 255 while no port is selected.
  std::uint8_t CircuitOf(const CircuitGroup& group) const;
  // The fields both circuit sides report: flags count only when exactly 1.
  template <class R>
  static void ShowCircuitSide(const CircuitGroup& g, const R& r);

  // Controls (object names as the controls are known).
  QTabWidget* pcGPIOCircuits = nullptr;
  TSRSpeedButton* btnCTAGPOutputLog = nullptr;
  TSRLED* ledCTAGPInputOnAir = nullptr;
  TSRSpeedButton* btnDTXMode = nullptr;
  std::array<TSRSpeedButton*, gpio::kSoftTriggerCount> btnSoftTriggerOut{};
  std::array<TSRLED*, gpio::kSoftTriggerCount> ledAuxGPITriggerIn{};

  QWidget* BuildCircuitPage(gpio::GpioSubPage page);
  QGroupBox* BuildGroup(gpio::GpioSubPage page, GroupSlot slot, QWidget* parent);
  QWidget* BuildSoftTriggerPage();

  CircuitGroup& GroupAt(gpio::GpioSubPage page, GroupSlot slot);
  // The port item the sub-page's selector shows; null while none.
  const gpio::GpioPort* SelectedPort(gpio::GpioSubPage page) const;
  // The user changed a control of the group: send the circuit side.
  void SendGroup(const CircuitGroup& group);
  // A sub-page or port selection asks for what it shows while the page is
  // the active one.
  void RefreshIfActive();
  // The group a report for `circuit` fills, null when its port is not shown.
  CircuitGroup* ReportedGroup(unsigned circuit, bool output);

  // While the page is active, the "Repeating" box of the AES / LINE,
  // PROGRAMMABLE and AUXILIARY outputs is usable only while its group is
  // enabled and "Momentary" is checked.
  void ApplyRepeatingRule(const CircuitGroup& group);
  void ShowGPIConfig(const TMPUGPInputConfigMessage& r);
  void ShowGPOConfig(const TMPUGPOutputConfigMessage& r);
  void ShowSoftFunctionInStatus(std::uint8_t Function, bool Active);
  void ShowSoftFunctionOutStatus(std::uint8_t Function, bool Active);

  void SoftTriggerClicked(TSRSpeedButton* button);
  // "DTX ON" and " ON-AIR  LIVE LOG": usable while no client holds them.
  void HeldSoftFunctionClicked(TSRSpeedButton* button, std::uint16_t function);

  std::array<QComboBox*, gpio::kCircuitSubPageCount> FPortSelectors{};
  std::array<std::array<CircuitGroup, kGroupSlotCount>, gpio::kCircuitSubPageCount> FGroups{};
  std::array<QGroupBox*, 3> FSoftGroups{};
};

}  // namespace mpu::pages
