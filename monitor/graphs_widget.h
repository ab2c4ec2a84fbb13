// TGraphsWidget: the "Graphs" view. Any number the unit reports, named as
// `MPU_OP_HEALTH_INFO.Host_Temp` or `METERING.PGM1 L` (capture/field_name.h),
// plotted over time: several series on a shared time axis (one band per
// unit), scrolling live at 30 frames a second, paused, zoomed (wheel) and
// panned (drag); a cursor that reads every series' value; each series'
// min, max and mean in view. What is shown is exported as PNG, SVG (the
// same scene) or CSV (the points in view). Each series keeps a bounded
// history (capture/series.h); the series and the span are remembered.
//
// The window feeds it every packet (AddFrame, from the Frames monitor's
// tap) and may give it the packets already held (SetHistory) so that a
// new series starts with the values seen so far.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capture/field_name.h"
#include "capture/frame_store.h"
#include "capture/plot_scene.h"
#include "capture/series.h"
#include "capture/series_file.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPainter;
class QPushButton;
class QSettings;

namespace mpu::monitor {

class TGraphCanvas;

class TGraphsWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRedrawIntervalMs = 33;  // 30 frames a second while live
  static constexpr int kMaxSeries = 64;

  explicit TGraphsWidget(QWidget* parent = nullptr);
  ~TGraphsWidget() override;

  // Adds a series by name (refused with an error box: a name that does not
  // parse, one already shown, too many series). The packets of the history
  // source go in first.
  bool AddSeries(const QString& name);
  bool RemoveSeries(const QString& name);
  void ClearSeries();
  QStringList SeriesNames() const;
  const capture::TSeries* SeriesOf(const QString& name) const;
  QString UnitOf(const QString& name) const;

  // Every packet of the unit, as it arrives.
  void AddFrame(const capture::StoredFrame& frame, std::span<const std::uint8_t> bytes);
  // The packets already held, for a new series: a function that hands
  // each of them to the visitor.
  using FrameVisitor = std::function<void(const capture::StoredFrame&, std::span<const std::uint8_t>)>;
  void SetHistory(std::function<void(const FrameVisitor&)> history) { FHistory = std::move(history); }

  // The view: the span shown and where it ends; following the newest
  // values (live) or held (paused, or moved by zoom and pan).
  void SetSpanSeconds(double seconds);
  double SpanSeconds() const { return static_cast<double>(FSpanUs) / 1e6; }
  void SetFollowing(bool following);
  bool Following() const { return FFollowing; }
  void SetViewEnd(std::int64_t us);
  std::pair<std::int64_t, std::int64_t> ViewSpan() const;
  // Zoom by a factor (> 1 shows more time) around a time in view.
  void ZoomBy(double factor, std::optional<std::int64_t> around = std::nullopt);
  // Moves the view by a fraction of its span (> 0: later).
  void PanBy(double fraction);

  // The cursor and what it reads.
  void SetCursorTime(std::optional<std::int64_t> us);
  std::optional<std::int64_t> CursorTime() const { return FCursorUs; }
  struct Reading {
    QString Name;
    std::optional<double> Value;
    QString Unit;
  };
  std::vector<Reading> CursorValues() const;
  // Min, max and mean in view.
  capture::SeriesSpan InView(const QString& name) const;

  // What is shown, as a file: .png, .svg or .csv by the name's suffix.
  bool ExportFile(const QString& path);
  QImage RenderImage() const;
  capture::PlotScene Scene() const;

  void SaveSettings(QSettings& settings) const;
  void RestoreSettings(QSettings& settings);

  // Redraws now (the timer does it while live and shown).
  void Redraw();

  // Hooks (replaced by tests): the time now (wall clock, microseconds), a
  // file to save ("" = cancelled), an error box.
  std::function<std::int64_t()> Now;
  std::function<QString(const QString& caption)> ChooseSaveFile;
  std::function<void(const QString& title, const QString& text)> ShowErrorBox;

 signals:
  void SeriesChanged();

 private:
  friend class TGraphCanvas;
  struct Series {
    capture::FieldName Name;
    QString Text;
    QString Unit;
    std::unique_ptr<capture::TSeries> History;
    capture::PlotColour Colour;
  };
  void BuildControls();
  void AddClicked();
  void RemoveClicked();
  void ExportClicked();
  void ShowFollowing(bool following);
  void Changed();  // the series or the view changed: everything is drawn again
  // Each series' summary in view and the lanes' ranges, worked out again
  // when due (four times a second while live) or when asked.
  void UpdateSummaries(std::int64_t from, std::int64_t to, bool now) const;
  // The view the window paints: while live, whole columns of the plot.
  std::pair<std::int64_t, std::int64_t> PaintedSpan(int width, double& usPerColumn, std::int64_t& endColumn) const;
  void PaintLive(QPainter& painter, QSize size);
  void UpdateSampler();
  void UpdateStatus();
  std::int64_t LatestUs() const;
  std::vector<capture::PlotSeriesRef> Refs() const;
  capture::PlotOptions Options(int width, int height) const;
  std::size_t IndexOf(const QString& name) const;

  std::vector<Series> FSeries;
  capture::TFieldSampler FSampler;
  std::function<void(const FrameVisitor&)> FHistory;
  std::int64_t FSpanUs = 60'000'000;
  std::int64_t FViewEndUs = 0;  // when not following
  std::int64_t FOriginUs = 0;   // time 0:00 of the axis: the first value
  bool FFollowing = true;
  std::optional<std::int64_t> FCursorUs;
  std::size_t FColours = 0;
  QTimer FRedrawTimer;
  QElapsedTimer FStatusAge;

  // Live drawing: the series' lines go into a layer once; as time moves,
  // the layer moves by whole columns and only the new columns are drawn.
  struct Layer {
    QImage Image;
    bool Valid = false;
    bool Following = false;
    double UsPerColumn = 0;
    std::int64_t EndColumn = 0;  // while live: the right edge's column since 1970
    std::int64_t FromUs = 0, ToUs = 0;  // while held
    std::vector<std::pair<double, double>> Ranges;
    std::uint64_t Version = 0;
  };
  Layer FLayer;
  std::uint64_t FVersion = 0;
  mutable std::map<std::string, std::pair<double, double>> FRanges;  // sticky lane ranges by unit
  mutable std::vector<capture::SeriesSpan> FSummaries;
  mutable QElapsedTimer FSummaryAge;

  QComboBox* cmbField;
  QPushButton* btnAddSeries;
  QListWidget* lstSeries;
  QPushButton* btnRemoveSeries;
  QComboBox* cmbSpan;
  QPushButton* btnPause;
  QPushButton* btnExport;
  QLabel* lblGraphStatus;
  TGraphCanvas* canvasGraph;
};

// Draws a scene with a painter (the window and the PNG export).
void PaintScene(QPainter& painter, const capture::PlotScene& scene);

}  // namespace mpu::monitor
