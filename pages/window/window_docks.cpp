#include "pages/window/window_docks.h"

#include <QDockWidget>
#include <QMainWindow>

#include "monitor/frames_widget.h"
#include "monitor/monitor_docks.h"
#include "pages/kit/page_host.h"

namespace mpu::pages {

namespace {

constexpr const char* kCaptureFilter = "Captures (*.pcapng *.pcap *.cap);;All files (*)";
constexpr const char* kCaptureSaveFilter = "pcapng capture (*.pcapng)";

}  // namespace

TWindowDocks::TWindowDocks(QMainWindow& window, TPageHost& host) : QObject(&window), Window(window) {
  setObjectName("WindowDocks");
  FFrames = new monitor::TFramesWidget;
  // The monitor's file choices are the window's: they start in the folder
  // last used for captures.
  FFrames->ChooseOpenFile = [&host](const QString& caption) {
    return host.Hooks().GetOpenFileName(caption, {}, kCaptureFilter);
  };
  FFrames->ChooseSaveFile = [&host](const QString& caption) {
    return host.Hooks().GetSaveFileName(caption, "frames.pcapng", kCaptureSaveFilter);
  };
  FFrames->ShowErrorBox = [&host](const QString& title, const QString& text) { host.Hooks().ShowErrorBox(title, text); };
  FFrames->AttachDevice(host.MPU());

  FFramesDock = new QDockWidget("Frames", &window);
  FFramesDock->setObjectName("dockFrames");
  FFramesDock->setWidget(FFrames);
  FTraceLogDock = new QDockWidget("Trace Log", &window);
  FTraceLogDock->setObjectName("dockTraceLog");
  for (QDockWidget* dock : {FFramesDock, FTraceLogDock}) {
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
  }
  // Beside each other, the monitor the wider; both hidden until asked for.
  window.splitDockWidget(FFramesDock, FTraceLogDock, Qt::Horizontal);
  window.resizeDocks({FFramesDock, FTraceLogDock}, {3, 2}, Qt::Horizontal);
  FFramesDock->hide();
  FTraceLogDock->hide();
  // Shown for the first time (and no remembered layout says otherwise),
  // the docks take two fifths of the window's height: the dock's own hint
  // leaves room for two rows of frames.
  for (QDockWidget* dock : {FFramesDock, FTraceLogDock}) {
    connect(dock, &QDockWidget::visibilityChanged, this, [this, dock](bool visible) {
      if (!visible || FSized || dock->isFloating()) return;
      FSized = true;
      Window.resizeDocks({dock}, {Window.height() * 2 / 5}, Qt::Vertical);
    });
  }
}

void TWindowDocks::SetTraceLog(QWidget* log) {
  FTraceLogDock->setWidget(log);
  log->show();
}

void TWindowDocks::ShowTraceLog() {
  FTraceLogDock->show();
  FTraceLogDock->raise();
  if (FTraceLogDock->isFloating()) FTraceLogDock->activateWindow();
  emit ShowTraceLogRequested();
}

void TWindowDocks::AddMonitorDocks(QMenu& view) {
  if (!FMonitorDocks) FMonitorDocks = new monitor::TMonitorDocks(Window, *FFrames, view);
}

}  // namespace mpu::pages
