/*
 * Records a unit's capture-tap frames into a pcapng writer. Open creates the file and wires a
 * timer to Drain. Attach switches the unit's tap on and starts that timer. Drain turns each held
 * frame into a packet. Finish stops the timer, drains what is left, switches the tap off and
 * closes the writer.
 */
#include "cli/trace_recorder.h"

#include "device/aldrane_mpu.h"

namespace mpu::cli {

TTraceRecorder::~TTraceRecorder() { Finish(); }

bool TTraceRecorder::Open() {
  if (!FWriter.Open(FPath)) {
    FError = FWriter.Error();
    return false;
  }
  FTimer.setInterval(kDrainIntervalMs);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Drain(); });
  return true;
}

void TTraceRecorder::Attach(TAldraneMPU& mpu) {
  // Attaching the same tap again does nothing, so its dropped-count baseline is not reset.
  if (FTap == mpu.FrameTap()) return;
  Drain();
  if (FTap) {
    // Banks what the old tap lost since it was attached. For example, a tap now at 7 with baseline
    // 2 adds 5, and the new tap counts from its own baseline.
    FDropped += FTap->Dropped() - FDroppedBefore;
    FTap->SetEnabled(false);
  }
  FTap = mpu.FrameTap();
  FTap->SetCapacity(kTapCapacity);
  FDroppedBefore = FTap->Dropped();
  FTap->SetEnabled(true);
  FTimer.start();
}

void TTraceRecorder::Drain() {
  if (!FTap || !FWriter.IsOpen()) return;
  FTap->Drain([this](const TTapFrame& f) {
    capture::UsbPacket p;
    p.TimeUs = FTap->WallClockUs(f.TimeUs);
    p.Event = f.Event;
    p.Endpoint = f.Endpoint;
    p.Bus = f.Bus;
    p.Device = f.Device;
    // Submission frames ('S') get the in-progress status instead of the frame's own status.
    p.Status = f.Event == 'S' ? capture::kStatusInProgress : f.Status;
    p.UrbLength = f.Length;
    p.Data = f.Data();
    FWriter.Write(p);
  });
}

std::uint64_t TTraceRecorder::Dropped() const {
  return FDropped + (FTap ? FTap->Dropped() - FDroppedBefore : 0);
}

bool TTraceRecorder::Finish() {
  FTimer.stop();
  Drain();
  if (FTap) {
    FDropped = Dropped();
    FTap->SetEnabled(false);
    FTap.reset();
  }
  if (FWriter.IsOpen() && !FWriter.Close()) FError = FWriter.Error();
  return FError.empty();
}

}  // namespace mpu::cli
