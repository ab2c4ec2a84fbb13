// The Graphs and Statistics docks of a main window, fed by its Frames
// monitor: one object makes both docks (hidden until asked for), their
// View menu entries (Ctrl+G, Ctrl+Shift+S), wires every live packet of the
// Frames monitor into them and "Plot this field" into Graphs, and saves
// and restores what the graphs show. The window's own dock layout
// (saveState) keeps where the docks are.
#pragma once

#include <QObject>

class QDockWidget;
class QMainWindow;
class QMenu;
class QSettings;

namespace mpu::monitor {

class TFramesWidget;
class TGraphsWidget;
class TStatisticsWidget;

class TMonitorDocks : public QObject {
  Q_OBJECT

 public:
  // Makes the docks (parented to `window`) beside the Frames dock, and
  // adds their entries to `view`.
  TMonitorDocks(QMainWindow& window, TFramesWidget& frames, QMenu& view);

  void SaveSettings(QSettings& settings) const;
  void RestoreSettings(QSettings& settings);

  TGraphsWidget* Graphs() const { return FGraphs; }
  TStatisticsWidget* Statistics() const { return FStatistics; }
  QDockWidget* GraphsDock() const { return FGraphsDock; }
  QDockWidget* StatisticsDock() const { return FStatisticsDock; }

 private:
  TGraphsWidget* FGraphs;
  TStatisticsWidget* FStatistics;
  QDockWidget* FGraphsDock;
  QDockWidget* FStatisticsDock;
};

}  // namespace mpu::monitor
