/*
 * Feeds a list of pcapng writers from one shared frame tap. The first Start enables the tap and
 * the drain timer, and the last Stop disables them again. Each Drain turns every tapped frame into
 * one UsbPacket and writes it to each writer that has no error yet. Every writer counts drops from
 * its own start.
 */
#include "python/src/capture_set.h"

#include <algorithm>

namespace mpu::py {

CaptureSet::CaptureSet(std::shared_ptr<TFrameTap> tap) : FTap(std::move(tap)) {
  FTimer.setInterval(kDrainIntervalMs);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Drain(); });
}

CaptureSet::~CaptureSet() { StopAll(); }

int CaptureSet::Start(const std::string& path, std::string& error) {
  auto w = std::make_unique<Writer>();
  if (!w->File.Open(path)) {
    error = w->File.Error();
    return 0;
  }
  // What the tap holds was recorded before this file began.
  Drain();
  w->Id = FNextId++;
  w->Path = path;
  if (FWriters.empty()) {
    FTap->SetCapacity(kTapCapacity);
    FTap->SetEnabled(true);
    FTimer.start();
  }
  // Baseline of the tap's drop counter: if 100 frames were dropped at the start and 130 at Stop,
  // this file reports 30.
  w->DroppedAtStart = FTap->Dropped();
  FWriters.push_back(std::move(w));
  return FWriters.back()->Id;
}

void CaptureSet::Drain() {
  if (FWriters.empty()) return;
  FTap->Drain([this](const TTapFrame& f) {
    capture::UsbPacket p;
    p.TimeUs = FTap->WallClockUs(f.TimeUs);
    p.Event = f.Event;
    p.Endpoint = f.Endpoint;
    p.Bus = f.Bus;
    p.Device = f.Device;
    p.Status = f.Event == 'S' ? capture::kStatusInProgress : f.Status;
    p.UrbLength = f.Length;
    p.Data = f.Data();
    for (auto& w : FWriters)
      if (w->Error.empty() && !w->File.Write(p)) w->Error = w->File.Error();
  });
}

CaptureResult CaptureSet::Stop(int id) {
  CaptureResult r;
  const auto it = std::find_if(FWriters.begin(), FWriters.end(), [id](const auto& w) { return w->Id == id; });
  if (it == FWriters.end()) {
    r.Error = "no such capture";
    return r;
  }
  Drain();
  Writer& w = **it;
  r.Path = w.Path;
  r.Dropped = FTap->Dropped() - w.DroppedAtStart;
  r.Written = w.File.Written();
  // A write error is reported first; a close error is kept only when no error came before it.
  if (!w.File.Close() && w.Error.empty()) w.Error = w.File.Error();
  r.Error = w.Error;
  FWriters.erase(it);
  if (FWriters.empty()) {
    FTimer.stop();
    FTap->SetEnabled(false);
  }
  return r;
}

void CaptureSet::StopAll() {
  while (!FWriters.empty()) Stop(FWriters.front()->Id);
}

}  // namespace mpu::py
