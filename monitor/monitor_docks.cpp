/*
 * Builds the Graphs and Statistics views as hidden bottom docks of the main window and ties both
 * to the Frames monitor. Every packet the Frames monitor reports is passed to both views, and the
 * Graphs view can replay the packets the monitor's store holds whenever a series is added. Each
 * dock is sized once, the first time it is shown docked. A "Plot this field" request shows the
 * Graphs dock and adds the series if it is not already there.
 */
#include "monitor/monitor_docks.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>

#include "monitor/frames_widget.h"
#include "monitor/graphs_widget.h"
#include "monitor/statistics_widget.h"

namespace mpu::monitor {

TMonitorDocks::TMonitorDocks(QMainWindow& window, TFramesWidget& frames, QMenu& view) : QObject(&window) {
  setObjectName("MonitorDocks");
  FGraphs = new TGraphsWidget;
  FStatistics = new TStatisticsWidget;
  // Error boxes and file choices as the Frames monitor makes them.
  FGraphs->ShowErrorBox = frames.ShowErrorBox;
  FStatistics->ShowErrorBox = frames.ShowErrorBox;

  // A new series starts with the values of the packets the monitor holds.
  FGraphs->SetHistory([&frames](const TGraphsWidget::FrameVisitor& visit) {
    // `frames` is captured by reference, so each call reads the store as it is at that moment,
    // numbers Begin up to but not including End, and passes the same scratch vector for every
    // packet.
    const capture::TFrameStore& store = frames.Model().Store();
    std::vector<std::uint8_t> scratch;
    for (std::uint64_t n = store.Begin(); n < store.End(); ++n) visit(store.At(n), store.Bytes(n, scratch));
  });
  // Graphs gets each packet before Statistics does.
  frames.AddFrameListener([this](const capture::StoredFrame& f, std::span<const std::uint8_t> bytes) {
    FGraphs->AddFrame(f, bytes);
    FStatistics->AddFrame(f, bytes);
  });

  // Each dock can be closed, moved and floated, starts in the bottom area and stays hidden until
  // its View action shows it.
  auto dock = [&](const char* name, const QString& title, QWidget* widget) {
    auto* d = new QDockWidget(title, &window);
    d->setObjectName(name);
    d->setWidget(widget);
    d->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    window.addDockWidget(Qt::BottomDockWidgetArea, d);
    d->hide();
    return d;
  };
  FGraphsDock = dock("dockGraphs", "Graphs", FGraphs);
  FStatisticsDock = dock("dockStatistics", "Statistics", FStatistics);
  // Tabbing happens only when the Frames widget sits directly in a dock; otherwise the new docks
  // stay where addDockWidget put them.
  if (auto* framesDock = qobject_cast<QDockWidget*>(frames.parentWidget())) {
    window.tabifyDockWidget(framesDock, FGraphsDock);
    window.tabifyDockWidget(FGraphsDock, FStatisticsDock);
  }

  // Shown for the first time this run and docked too low for a graph to be
  // read: two fifths of the window's height.
  for (QDockWidget* d : {FGraphsDock, FStatisticsDock}) {
    // A floating dock is left unmarked, so it is sized when it is later shown docked. Example: in
    // a 1000 px window the target is 1000*2/5 = 400; a 300 px dock grows to 400, and a 450 px dock
    // is left alone.
    connect(d, &QDockWidget::visibilityChanged, this, [&window, d](bool visible) {
      if (!visible || d->isFloating() || d->property("sized").toBool()) return;
      d->setProperty("sized", true);
      if (d->height() < window.height() * 2 / 5) window.resizeDocks({d}, {window.height() * 2 / 5}, Qt::Vertical);
    });
  }

  // "Plot this field": the graph shows it, brought to the front.
  connect(&frames, &TFramesWidget::PlotFieldRequested, this, [this](const QString& name) {
    FGraphsDock->show();
    FGraphsDock->raise();
    // The check avoids the error box AddSeries shows for a name already plotted.
    if (!FGraphs->SeriesNames().contains(name)) FGraphs->AddSeries(name);
  });

  // The same actions go into the View menu and onto the window.
  QAction* graphs = FGraphsDock->toggleViewAction();
  graphs->setObjectName("actShowGraphs");
  graphs->setText("&Graphs");
  graphs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  QAction* statistics = FStatisticsDock->toggleViewAction();
  statistics->setObjectName("actShowStatistics");
  statistics->setText("&Statistics");
  statistics->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  view.addActions({graphs, statistics});
  window.addActions({graphs, statistics});
}

// Only the graphs are saved; the statistics are not kept here.
void TMonitorDocks::SaveSettings(QSettings& settings) const { FGraphs->SaveSettings(settings); }

void TMonitorDocks::RestoreSettings(QSettings& settings) { FGraphs->RestoreSettings(settings); }

}  // namespace mpu::monitor
