/*
 * Turns the simulator options of one CLI run into a unit profile and a list of timed scenario
 * steps, then stands in for the environment's driver factory so that every simulator request gets
 * one shared driver built from that profile. Prepare runs first and fills the profile and steps.
 * Install swaps env.MakeDriver for Driver and keeps the previous factory. Driver uses that factory
 * for non-simulator requests, and the destructor puts it back. The steps go to the simulated unit
 * once, when the shared driver is first made.
 */
#include "cli/simulator_options.h"

#include <QFile>
#include <QFileInfo>

#include "simulator/profile_file.h"
#include "usb/composite_driver.h"

namespace mpu::cli {

// Starts from the first named profile, marked as default. A --simulator value replaces it, and
// FDefaultProfile stays true only when FindNamedProfile returns that same first entry. Only then
// does Driver keep the environment's own simulator factory.
bool TSimulatorRun::Prepare(const TSimulatorOptions& options, QString& error) {
  FProfile = sim::NamedProfiles().front();
  FDefaultProfile = true;
  if (options.Profile) {
    const std::optional<sim::UnitProfile> p =
        sim::ResolveProfile(QString::fromStdString(*options.Profile), error);
    if (!p) return false;
    FProfile = *p;
    FDefaultProfile = sim::FindNamedProfile(*options.Profile) == &sim::NamedProfiles().front();
  }
  FSteps.clear();
  for (const std::string& text : options.Faults) {
    std::string why;
    const std::optional<sim::Fault> fault = sim::ParseFault(text, why);
    if (!fault) {
      error = QStringLiteral("--fault %1: %2")
                  .arg(QString::fromStdString(text), QString::fromStdString(why));
      return false;
    }
    // Each --fault becomes a step at time zero. These come before the scenario file's steps, so
    // the faults hold from the unit's start.
    FSteps.push_back({std::chrono::milliseconds(0), *fault});
  }
  if (options.ScenarioFile) {
    const QString path = QString::fromStdString(*options.ScenarioFile);
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
      error = path + ": " +
              (QFileInfo(path).isDir() ? QStringLiteral("is a folder") : file.errorString());
      return false;
    }
    // Reading one byte past the bound tells a file of exactly kMaxScenarioFileBytes apart from a
    // larger one, without loading all of a big file.
    const QByteArray text = file.read(kMaxScenarioFileBytes + 1);
    if (text.size() > kMaxScenarioFileBytes) {
      error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxScenarioFileBytes);
      return false;
    }
    std::string why;
    const auto steps = sim::ParseScenario(text.toStdString(), why);
    if (!steps) {
      error = path + ": " + QString::fromStdString(why);
      return false;
    }
    FSteps.insert(FSteps.end(), steps->begin(), steps->end());
    // The cap counts the --fault steps too. With 3 faults, the file may add at most
    // kMaxScenarioSteps - 3 steps.
    if (FSteps.size() > sim::kMaxScenarioSteps) {
      error = path + QStringLiteral(": more than %1 steps").arg(sim::kMaxScenarioSteps);
      return false;
    }
  }
  error.clear();
  return true;
}

void TSimulatorRun::Install(CliEnvironment& env) {
  FEnv = &env;
  FMakeDriver = env.MakeDriver;
  // The lambda captures this, so the object must outlive every call through env.MakeDriver until
  // the destructor restores the saved factory.
  env.MakeDriver = [this](bool simulator) { return Driver(simulator); };
}

TSimulatorRun::~TSimulatorRun() {
  if (FEnv) FEnv->MakeDriver = FMakeDriver;
}

std::shared_ptr<usb::UsbDriver> TSimulatorRun::Driver(bool simulator) {
  // Non-simulator requests go straight to the saved factory. Later simulator requests return the
  // cached driver, so the scenario starts only once.
  if (!simulator) return FMakeDriver ? FMakeDriver(false) : nullptr;
  if (FDriver) return FDriver;
  if (!FDefaultProfile && FEnv->MakeSimulatedDriver)
    FDriver = FEnv->MakeSimulatedDriver(FProfile.Config);
  else if (FMakeDriver)
    FDriver = FMakeDriver(true);
  // The scenario's clock starts with the unit.
  if (const std::shared_ptr<sim::SimulatedMpu> unit = usb::FindSimulatedUnit(FDriver);
      unit && !FSteps.empty())
    unit->RunScenario(FSteps);
  return FDriver;
}

}  // namespace mpu::cli
