/*
 * Takes a snapshot from the unit and applies a plan to it, both by sending frames in chunks of up
 * to kChunk, each chunk followed by a marker whose echo means the unit has handled everything
 * before it. A single-shot answer timer, started after each marker, aborts the run when neither an
 * answer nor the echo comes in time. The taker walks kSteps: for each step it gets requests from a
 * collector, feeds it the answers, and ends the step once the last chunk's echo arrives. The
 * applier marks each command Sent, then Confirmed on its chunk's echo. It can hold its own mass
 * update, renewed by a lease timer. Both end in Finish, which calls OnFinished.
 */
#include "snapshot/unit_snapshot.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

#include "snapshot/catalogue.h"

namespace mpu::snapshot {

namespace {

// A Send hook set in the options takes precedence over the component's own SendControlMessage.
bool SendFrame(TAldraneMPU& mpu, const RunnerOptions& options, const TMPUCommandMsg& frame) {
  return options.Send ? options.Send(frame) : mpu.SendControlMessage(frame);
}

// A marker of 0 means no echo is awaited, so it never matches. The payload length is checked
// before Marker() reads it, so a short marker frame is not taken for an echo.
bool IsEcho(const TMPUResponseMsg& frame, std::uint32_t marker) {
  return marker != 0 && frame.Opcode() == MPU_OP_MARKER && frame.PayloadLen() >= TMPUMarkerMessage::kSize &&
         frame.Marker().MarkerId == marker;
}

// The timer is also the connection's context object, so the callback goes away together with the
// timer its owner holds.
std::unique_ptr<QTimer> SingleShot(int ms, std::function<void()> fire) {
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  timer->setInterval(ms);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
  return timer;
}

std::string NoAnswer(int ms) { return "no answer within " + std::to_string(ms) + " ms"; }

}  // namespace

bool FirmwareTransferRunning(const TAldraneMPU& mpu) {
  return mpu.FirmwareUploadControl().Initialized || mpu.FirmwareDownloadControl().Initialized ||
         mpu.FirmwareProgramControl().Initialized || mpu.FirmwareProgramRequested();
}

// The id cycles 16, 17, …, 99, then back to 16. The counter is shared by every taker and applier
// in the process.
std::uint32_t NextMarkerId() {
  static std::uint32_t next = kFirstMarkerId;
  const std::uint32_t id = next;
  next = next >= kLastMarkerId ? kFirstMarkerId : next + 1;
  return id;
}

std::string NowRfc3339() {
  return QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
      .toString(Qt::ISODate)
      .toStdString();
}

// Example: for group "inputs/MIC 1" and setting "inputs/MIC 1/gain", the name is "gain", the text
// after the group path and its slash. A setting path no longer than the group's gives no name, so
// only the values show. A change with no From value shows "(not read)".
std::string DescribeCommand(const PlannedCommand& command) {
  const Catalogue& cat = Catalogue::Get();
  const GroupDef& group = cat.Group(command.Group);
  std::string out = group.Path + ":";
  for (std::size_t i = 0; i < command.Changes.size(); ++i) {
    const PlannedChange& c = command.Changes[i];
    const SettingDef& def = cat.Setting(c.Setting);
    std::string name = def.Path.size() > group.Path.size() ? def.Path.substr(group.Path.size() + 1) : std::string();
    out += (i ? ", " : " ") + (name.empty() ? std::string() : name + " ") +
           (c.From ? FormatValue(def, *c.From) : std::string("(not read)")) + " -> " + FormatValue(def, c.To);
  }
  return out;
}

std::size_t ApplyResult::Count(CommandState s) const {
  return static_cast<std::size_t>(std::count(States.begin(), States.end(), s));
}

// ---------------------------------------------------------------------------
// Taking a snapshot.

TSnapshotTaker::TSnapshotTaker(TAldraneMPU& mpu, RunnerOptions options)
    : FMPU(mpu), FOptions(std::move(options)), FTimer(SingleShot(FOptions.AnswerTimeoutMs, [this] { TimedOut(); })) {}

TSnapshotTaker::~TSnapshotTaker() = default;

// The collector gets firmware, serial and origin before the first step. Progress runs before
// SendChunk so the first step is reported before any frame goes out.
bool TSnapshotTaker::Start() {
  if (FRunning || FMPU.ConnectionStatus() != csOpened) return false;
  FCollector = std::make_unique<TSnapshotCollector>();
  FCollector->SetFirmware(FMPU.FirmwareInfoMsg());
  FCollector->SetUsbSerial(FMPU.DeviceSN().toStdString());
  FCollector->SetOrigin(FOptions.Tool, FOptions.ToolVersion, NowRfc3339());
  FRunning = true;
  FStepIndex = 0;
  FRequests = FCollector->Begin(kSteps[0]);
  FSent = 0;
  Progress();
  SendChunk();
  return true;
}

// Example: a step with 150 requests goes out as 64, 64 and 22, each batch followed by a fresh
// marker. The timer starts only once the marker is queued.
void TSnapshotTaker::SendChunk() {
  // Past the step's requests: the step is over once its last echo came.
  const std::size_t end = std::min(FSent + kChunk, FRequests.size());
  for (; FSent < end; ++FSent) {
    if (!SendFrame(FMPU, FOptions, FRequests[FSent].Frame)) {
      Abort(FMPU.ConnectionStatus() == csOpened ? "the transmit queue refused a request" : "the connection was lost");
      return;
    }
  }
  FMarker = NextMarkerId();
  if (!FMPU.SendMarker(FMarker, 0, 0)) {
    Abort(FMPU.ConnectionStatus() == csOpened ? "the transmit queue refused a request" : "the connection was lost");
    return;
  }
  FTimer->start();
}

// An answer the collector accepts restarts the time-out and reports progress. Any other frame
// matters only if it is the awaited echo. After the echo, a step with requests left sends its next
// chunk.
void TSnapshotTaker::Feed(const TMPUResponseMsg& frame) {
  if (!FRunning) return;
  if (FCollector->Feed(frame)) {
    FTimer->start();  // progress: the time-out counts from here
    Progress();
    return;
  }
  if (!IsEcho(frame, FMarker)) return;
  FMarker = 0;
  FTimer->stop();
  if (FSent < FRequests.size()) return SendChunk();
  // The unit handled every request of the step: what did not come is missing.
  FCollector->End("not answered");
  NextStep();
}

void TSnapshotTaker::NextStep() {
  // Running past the last step finishes the snapshot. FStepIndex is then kSteps.size(), which
  // Progress clamps.
  if (++FStepIndex >= kSteps.size()) return Finish();
  FRequests = FCollector->Begin(kSteps[FStepIndex]);
  FSent = 0;
  Progress();
  SendChunk();
}

void TSnapshotTaker::TimedOut() {
  if (!FRunning) return;
  Abort(NoAnswer(FOptions.AnswerTimeoutMs));
}

// The FRunning guard makes a late time-out or a second Abort after Finish do nothing.
void TSnapshotTaker::Abort(const std::string& reason) {
  if (!FRunning) return;
  FTimer->stop();
  FMarker = 0;
  // The step under way keeps what came; the others were not asked.
  FCollector->End(reason);
  for (std::size_t i = FStepIndex + 1; i < kSteps.size(); ++i)
    FCollector->Skip(kSteps[i], "not asked: " + reason);
  Finish();
}

void TSnapshotTaker::Finish() {
  FRunning = false;
  FTimer->stop();
  FResult = FCollector->Take();
  if (OnFinished) OnFinished(FResult);
}

void TSnapshotTaker::Progress() {
  if (!OnProgress || !FCollector) return;
  // The larger of estimate and answers is used as the total, so done never exceeds total when the
  // estimate was low.
  const std::size_t total = std::max(FCollector->EstimatedRequests(), FCollector->Answered());
  OnProgress(FCollector->Answered(), total, kSteps[std::min(FStepIndex, kSteps.size() - 1)]);
}

// ---------------------------------------------------------------------------
// Applying a plan.

TSnapshotApplier::TSnapshotApplier(TAldraneMPU& mpu, RunnerOptions options)
    : FMPU(mpu),
      FOptions(std::move(options)),
      FTimer(SingleShot(FOptions.AnswerTimeoutMs, [this] { Abort(NoAnswer(FOptions.AnswerTimeoutMs)); })) {
  // The mass update is a lease: renewed every second while the apply runs.
  FLease = std::make_unique<QTimer>();
  FLease->setInterval(1000);
  QObject::connect(FLease.get(), &QTimer::timeout, FLease.get(), [this] {
    if (FRunning && FOwnMassUpdate) FMPU.MassUpdate(true, false);
  });
}

TSnapshotApplier::~TSnapshotApplier() = default;

// Every command starts as NotSent. If the mass update cannot be started, Finish has already
// reported the stop, so Start still returns true.
bool TSnapshotApplier::Start(const ApplyPlan& plan) {
  if (FRunning || FMPU.ConnectionStatus() != csOpened) return false;
  FFrames.clear();
  for (const PlannedCommand& c : plan.Commands) FFrames.push_back(c.Frame);
  FResult = ApplyResult{};
  FResult.States.assign(FFrames.size(), CommandState::NotSent);
  FSent = FChunkStart = 0;
  FRunning = true;
  // Many changes go in together: the mixer is frozen meanwhile (an active
  // mass update of the user's is left as it is).
  FOwnMassUpdate = FFrames.size() > 1 && !FMPU.MassUpdateActive();
  if (FOwnMassUpdate) {
    if (!FMPU.MassUpdate(true, false)) {
      Finish(true, "the connection was lost");
      return true;
    }
    FLease->start();
  }
  SendChunk();
  return true;
}

// Progress is reported before each chunk. Once every frame is sent, the run finishes as not
// stopped. FChunkStart marks the chunk's first frame, so its echo confirms exactly the range from
// FChunkStart up to FSent.
void TSnapshotApplier::SendChunk() {
  if (OnProgress) OnProgress(FSent, FFrames.size());
  if (FSent >= FFrames.size()) return Finish(false, {});
  FChunkStart = FSent;
  const std::size_t end = std::min(FSent + kChunk, FFrames.size());
  for (; FSent < end; ++FSent) {
    if (!SendFrame(FMPU, FOptions, FFrames[FSent]))
      return Finish(true, FMPU.ConnectionStatus() == csOpened ? "the transmit queue refused a command"
                                                             : "the connection was lost");
    FResult.States[FSent] = CommandState::Sent;
  }
  FMarker = NextMarkerId();
  if (!FMPU.SendMarker(FMarker, 0, 0)) return Finish(true, "the connection was lost");
  FTimer->start();
}

// Only the awaited echo matters here; the applier ignores answers to its commands.
void TSnapshotApplier::Feed(const TMPUResponseMsg& frame) {
  if (!FRunning || !IsEcho(frame, FMarker)) return;
  FMarker = 0;
  FTimer->stop();
  for (std::size_t i = FChunkStart; i < FSent; ++i) FResult.States[i] = CommandState::Confirmed;
  SendChunk();
}

void TSnapshotApplier::Abort(const std::string& reason) {
  if (FRunning) Finish(true, reason);
}

// The timers stop first so neither fires during OnFinished. The mixer is thawed only for a mass
// update this applier began, and only over an open connection.
void TSnapshotApplier::Finish(bool stopped, const std::string& note) {
  FRunning = false;
  FTimer->stop();
  FLease->stop();
  FMarker = 0;
  // The mixer thaws whatever happened (a unit that stopped answering lets
  // the lease run out by itself).
  if (FOwnMassUpdate && FMPU.ConnectionStatus() == csOpened) FMPU.MassUpdate(false, false);
  FOwnMassUpdate = false;
  FResult.Stopped = stopped;
  FResult.Note = note;
  if (OnFinished) OnFinished(FResult);
}

}  // namespace mpu::snapshot
