// Taking a snapshot from the unit and applying a plan to it, on the event
// loop of the device component's thread, never blocking it. Both work in
// chunks: up to kChunk frames, then a marker; the unit's echo of the marker
// says it has handled (and answered) everything before it. A chunk whose
// echo does not come within the answer time-out means the unit stopped
// answering: what is left is not asked (a snapshot marks those families
// incomplete) or not sent (an apply stops and says what was sent).
//
// The owner feeds every control frame the component receives (its
// OnReceiveResponse, or the CLI's TUnitLink::OnFrame) to Feed().
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/aldrane_mpu.h"
#include "snapshot/collector.h"
#include "snapshot/diff.h"

class QTimer;

namespace mpu::snapshot {

// A firmware upload, download or programming runs (or was asked for):
// snapshots are refused meanwhile.
bool FirmwareTransferRunning(const TAldraneMPU& mpu);

struct RunnerOptions {
  int AnswerTimeoutMs = 3000;  // from the last answer or echo
  std::string Tool = "aldrane-mpu";
  std::string ToolVersion;
  // Frames go out through this (the window's command sink); unset: the
  // component's SendControlMessage.
  std::function<bool(const TMPUCommandMsg&)> Send;
};

// Frames per marker.
inline constexpr std::size_t kChunk = 64;
// Marker ids of snapshots and applies: below those of the command-line
// tool's waits and of the IPC server, so their echoes raise no event.
inline constexpr std::uint32_t kFirstMarkerId = 16;
inline constexpr std::uint32_t kLastMarkerId = 99;

class TSnapshotTaker {
 public:
  TSnapshotTaker(TAldraneMPU& mpu, RunnerOptions options);
  ~TSnapshotTaker();
  TSnapshotTaker(const TSnapshotTaker&) = delete;
  TSnapshotTaker& operator=(const TSnapshotTaker&) = delete;

  // Starts asking; false (and nothing sent) when the connection is not open.
  bool Start();
  bool Running() const { return FRunning; }
  // Ends at once: the step under way and those after it are incomplete
  // with `reason` (the connection was lost, the user cancelled).
  void Abort(const std::string& reason);
  void Feed(const TMPUResponseMsg& frame);

  // Requests answered and the requests the snapshot takes (an estimate
  // until the console list came), and the step under way.
  std::function<void(std::size_t done, std::size_t total, Step step)> OnProgress;
  // Once, when the snapshot is done (complete or not).
  std::function<void(const Snapshot&)> OnFinished;
  const Snapshot& Result() const { return FResult; }

 private:
  void NextStep();
  void SendChunk();
  void TimedOut();
  void Finish();
  void Progress();

  TAldraneMPU& FMPU;
  RunnerOptions FOptions;
  std::unique_ptr<TSnapshotCollector> FCollector;
  std::unique_ptr<QTimer> FTimer;
  std::size_t FStepIndex = 0;
  std::vector<TRequest> FRequests;  // of the step under way
  std::size_t FSent = 0;            // of FRequests
  std::uint32_t FMarker = 0;        // awaited echo, 0 when none
  bool FRunning = false;
  Snapshot FResult;
};

// How far each command of a plan got.
enum class CommandState : std::uint8_t {
  NotSent,
  Sent,       // handed to the unit, its chunk's echo did not come
  Confirmed,  // the unit handled it (its chunk's echo came)
};

struct ApplyResult {
  bool Stopped = false;  // the unit stopped answering or the link went
  std::string Note;      // why it stopped
  std::vector<CommandState> States;  // one per command of the plan
  std::size_t Count(CommandState s) const;
};

class TSnapshotApplier {
 public:
  TSnapshotApplier(TAldraneMPU& mpu, RunnerOptions options);
  ~TSnapshotApplier();
  TSnapshotApplier(const TSnapshotApplier&) = delete;
  TSnapshotApplier& operator=(const TSnapshotApplier&) = delete;

  // Sends the plan's commands; with more than one, inside a mass update
  // (renewed every second; left alone when one is already active). False
  // (and nothing sent) when the connection is not open.
  bool Start(const ApplyPlan& plan);
  bool Running() const { return FRunning; }
  void Abort(const std::string& reason);
  void Feed(const TMPUResponseMsg& frame);

  std::function<void(std::size_t done, std::size_t total)> OnProgress;
  std::function<void(const ApplyResult&)> OnFinished;
  const ApplyResult& Result() const { return FResult; }

 private:
  void SendChunk();
  void Finish(bool stopped, const std::string& note);

  TAldraneMPU& FMPU;
  RunnerOptions FOptions;
  std::vector<TMPUCommandMsg> FFrames;
  std::unique_ptr<QTimer> FTimer;
  std::unique_ptr<QTimer> FLease;
  std::size_t FSent = 0;
  std::size_t FChunkStart = 0;
  std::uint32_t FMarker = 0;
  bool FOwnMassUpdate = false;
  bool FRunning = false;
  ApplyResult FResult;
};

// The next marker id of the snapshot range.
std::uint32_t NextMarkerId();

// RFC 3339 local time with its UTC offset, to the second.
std::string NowRfc3339();

// The text of a plan's command for lists: "inputs/MIC 1/gain: left 30 dB -> 34 dB, right ...".
std::string DescribeCommand(const PlannedCommand& command);

}  // namespace mpu::snapshot
