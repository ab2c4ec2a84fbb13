// The simulated unit of one CLI run: the profile of --simulator=NAME|FILE,
// the faults of --fault and the timed steps of --scenario FILE. While a run
// is under way every driver the commands ask for is the same one, made
// from the profile, and the scenario starts on its unit when it is made.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "simulator/unit_profile.h"

namespace mpu::cli {

// What the command line said about the simulated unit.
struct TSimulatorOptions {
  bool Simulator = false;
  std::optional<std::string> Profile;  // the text after --simulator=
  std::optional<std::string> ScenarioFile;
  std::vector<std::string> Faults;  // --fault SPEC, applied at the start
};

class TSimulatorRun {
 public:
  // Resolves the profile and reads the scenario; false with a message.
  bool Prepare(const TSimulatorOptions& options, QString& error);
  // Makes `env` hand out this run's driver until the object goes away.
  void Install(CliEnvironment& env);
  ~TSimulatorRun();

  const sim::UnitProfile& Profile() const { return FProfile; }

 private:
  std::shared_ptr<usb::UsbDriver> Driver(bool simulator);

  sim::UnitProfile FProfile;
  bool FDefaultProfile = true;
  std::vector<sim::ScenarioStep> FSteps;
  CliEnvironment* FEnv = nullptr;
  std::function<std::shared_ptr<usb::UsbDriver>(bool)> FMakeDriver;
  std::shared_ptr<usb::UsbDriver> FDriver;
};

// Bounds of a scenario file.
inline constexpr qint64 kMaxScenarioFileBytes = 64 * 1024;

}  // namespace mpu::cli
