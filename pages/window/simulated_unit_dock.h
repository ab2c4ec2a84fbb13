// TSimulatedUnitDock ("Simulated unit"): the dock of a window that runs on
// the simulated MPU. It shows which unit the simulator is (its profile) and
// how it stands (cable, host, session, armed faults), and makes it fail as
// real units do: every fault kind the simulator knows, with its parameters,
// a scenario file of timed faults, and quick unplug, replug and clear.
// Boxes and file choices go through the page host's hooks.
#pragma once

#include <QDockWidget>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simulator/faults.h"
#include "simulator/unit_profile.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTimer;

namespace mpu::pages {

class TPageHost;

class TSimulatedUnitDock : public QDockWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Simulated unit";
  // A scenario file is read only up to this size.
  static constexpr qint64 kMaxScenarioFileBytes = 256 * 1024;
  // How often the unit's state is shown again while the dock is visible.
  static constexpr int kStatusIntervalMs = 500;
  // Width of the dock's content; a floating dock keeps clear of the
  // window's connection bar and leaves room for its own title.
  static constexpr int kBodyWidth = 340;
  static constexpr int kFloatingTopOffset = 60;
  static constexpr int kFloatingTitleHeight = 30;

  TSimulatedUnitDock(TPageHost& host, std::shared_ptr<sim::SimulatedMpu> unit, const sim::UnitProfile& profile,
                     QWidget* parent = nullptr);

  // Docks itself at the window's right side when the screen has room for
  // the window and the dock side by side, else floats beside the window.
  void Place(QMainWindow& window);

  // Where faults and scenarios go: the unit (replaceable for tests).
  std::function<void(const sim::Fault&)> InjectFault;
  std::function<void(std::vector<sim::ScenarioStep>)> RunScenario;

  // The fault the controls describe in its text form ("fail:op=upload,...").
  QString FaultText() const;
  // Injects it; false, with the reason shown under the controls, when the
  // controls describe no valid fault.
  bool InjectClick();
  // Asks for a scenario file and runs it on the unit.
  void RunScenarioClick();
  // Shows the unit's state now.
  void RefreshStatus();

  QLabel* lblProfileName = nullptr;
  QLabel* lblProfileDetails = nullptr;
  QLabel* lblUnitStatus = nullptr;
  QComboBox* cmbFaultKind = nullptr;
  QLabel* lblFaultSummary = nullptr;
  // One edit per parameter name of any fault kind ("for", "op", ...); the
  // rows a kind does not take are hidden.
  std::map<std::string, QLineEdit*, std::less<>> editFaultParameter;
  QLineEdit* editFaultText = nullptr;
  QLabel* lblFaultProblem = nullptr;
  QPushButton* btnInjectFault = nullptr;
  QPushButton* btnUnplug = nullptr;
  QPushButton* btnReplug = nullptr;
  QPushButton* btnClearFaults = nullptr;
  QPushButton* btnRunScenario = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* BuildProfile(const sim::UnitProfile& profile);
  QWidget* BuildFaults();
  void FaultKindChanged();
  void UpdateFaultText();
  void Inject(const sim::Fault& fault);
  void ShowProblem(const QString& text);

  TPageHost& Host;
  std::shared_ptr<sim::SimulatedMpu> FUnit;
  QWidget* FBody = nullptr;
  QFormLayout* FParameterForm = nullptr;
  QTimer* FStatusTimer = nullptr;
};

}  // namespace mpu::pages
