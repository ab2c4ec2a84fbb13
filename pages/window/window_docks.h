// The window's two docks at the bottom, beside each other: the frame
// monitor (monitor/, attached to the device component's tap) and the trace
// log. Both are hidden at first and can float; shown for the first time
// (and no remembered layout says otherwise) they take two fifths of the
// window's height.
#pragma once

#include <QObject>

class QDockWidget;
class QMainWindow;
class QMenu;
class QWidget;

namespace mpu::monitor {
class TFramesWidget;
class TMonitorDocks;
}

namespace mpu::pages {

class TPageHost;

class TWindowDocks : public QObject {
  Q_OBJECT

 public:
  // Adds the docks to `window`; the monitor's file choices and error boxes
  // go through the host's hooks.
  TWindowDocks(QMainWindow& window, TPageHost& host);

  QDockWidget* FramesDock() const { return FFramesDock; }
  monitor::TFramesWidget* FramesWidget() const { return FFrames; }
  QDockWidget* TraceLogDock() const { return FTraceLogDock; }
  // The Graphs and Statistics docks, fed by the frame monitor; made with
  // their entries in the View menu (AddMonitorDocks).
  monitor::TMonitorDocks* MonitorDocks() const { return FMonitorDocks; }
  void AddMonitorDocks(QMenu& view);

  // The trace log's widget, shown in its dock (the program's is
  // app/TLoggerForm).
  void SetTraceLog(QWidget* log);
  // Shows the trace log's dock in front.
  void ShowTraceLog();
  // A remembered layout placed the docks: their first showing keeps it.
  void KeepSize() { FSized = true; }

 signals:
  void ShowTraceLogRequested();

 private:
  QMainWindow& Window;
  QDockWidget* FFramesDock = nullptr;
  QDockWidget* FTraceLogDock = nullptr;
  monitor::TFramesWidget* FFrames = nullptr;
  monitor::TMonitorDocks* FMonitorDocks = nullptr;
  // The docks' height was set: on their first showing, or by a remembered
  // layout.
  bool FSized = false;
};

}  // namespace mpu::pages
