/*
 * Plots named numeric fields of the unit's packets against time. AddFrame samples each packet
 * through one field sampler into a per-series history; AddSeries first fills a new series from the
 * held packets that FHistory replays. The canvas paints through PaintLive, which builds the grid,
 * lanes and texts as a plot scene and keeps the series lines in a cached layer image. While
 * following, the layer moves left by whole columns and only its newest columns are drawn again.
 * Any change of series or view calls Changed, which bumps FVersion so the next paint redraws the
 * whole layer. Export renders the full scene to PNG, SVG or CSV, and the settings keep the series
 * names and the span.
 */
#include "monitor/graphs_widget.h"

#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "capture/series_file.h"

namespace mpu::monitor {
namespace {

// Uses the view's explicit length, so the text need not be null-terminated.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QColor Colour(capture::PlotColour c) { return QColor(c.R, c.G, c.B); }

// QSettings keys shared by SaveSettings and RestoreSettings.
constexpr const char* kSeriesKey = "Graphs/Series";
constexpr const char* kSpanKey = "Graphs/SpanSeconds";

// The spans offered, in seconds.
constexpr std::pair<const char*, double> kSpans[] = {
    {"10 s", 10}, {"1 min", 60}, {"10 min", 600}, {"1 h", 3600}, {"4 h", 14400}, {"24 h", 86400},
};

}  // namespace

// Paints in a fixed order of rectangles, then lines, then texts, so texts lie over lines and lines
// over fills.
void PaintScene(QPainter& p, const capture::PlotScene& scene) {
  QFont font("DejaVu Sans Mono");
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(capture::kPlotFontPixels);
  p.setFont(font);
  for (const capture::PlotRect& r : scene.Rects) {
    p.setPen(r.Stroked ? QPen(Colour(r.Stroke), 1) : Qt::NoPen);
    p.setBrush(r.Filled ? QBrush(Colour(r.Fill)) : Qt::NoBrush);
    // A stroked rectangle is shrunk by one pixel, so its one-pixel outline stays inside W by H.
    p.drawRect(QRectF(r.X, r.Y, r.W - (r.Stroked ? 1 : 0), r.H - (r.Stroked ? 1 : 0)));
  }
  p.setBrush(Qt::NoBrush);
  // Lines without antialiasing: thousands of segments a frame stay cheap.
  std::vector<QPointF> points;
  for (const capture::PlotPolyline& line : scene.Polylines) {
    QPen pen(Colour(line.Colour));
    // Widths above 1.2 become a 2-pixel pen. Anything thinner becomes the cosmetic pen, which
    // stays one pixel at any transform.
    pen.setWidthF(line.Width > 1.2f ? 2 : 0);  // 0: the cosmetic one-pixel pen
    p.setPen(pen);
    // The point buffer is reused for every polyline, so it only grows as needed.
    points.resize(line.Points.size());
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = QPointF(line.Points[i].X, line.Points[i].Y);
    p.drawPolyline(points.data(), static_cast<int>(points.size()));
  }
  const QFontMetrics metrics(font);
  for (const capture::PlotText& t : scene.Texts) {
    p.setPen(Colour(t.Colour));
    const QString s = QString::fromUtf8(t.Text.data(), static_cast<qsizetype>(t.Text.size()));
    const int w = metrics.horizontalAdvance(s);
    float x = t.X;
    // Example: a text 40 pixels wide anchored at X 100 is drawn from 80 when centred and from 60
    // when right-aligned.
    if (t.Align == capture::PlotText::Anchor::Centre) x -= static_cast<float>(w) / 2;
    else if (t.Align == capture::PlotText::Anchor::Right) x -= static_cast<float>(w);
    // Y is the text's baseline, as drawText takes it.
    p.drawText(QPointF(x, t.Y), s);
  }
}

// The plot itself: paints the scene, and turns the wheel into zoom, a drag
// into pan and the pointer into the cursor.
class TGraphCanvas : public QWidget {
 public:
  // Mouse tracking delivers moves without a button held, which the cursor needs. The opaque-paint
  // attribute stops Qt from erasing first, because PaintLive paints the background itself.
  explicit TGraphCanvas(TGraphsWidget& owner) : QWidget(&owner), FOwner(owner) {
    setObjectName("canvasGraph");
    setMouseTracking(true);
    setMinimumSize(320, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    FOwner.PaintLive(p, size());
  }
  void wheelEvent(QWheelEvent* e) override {
    // The scene is built fresh here only to map the pointer's x to a time.
    const capture::PlotScene scene = FOwner.Scene();
    // One wheel notch is 120 units. One notch forward gives a factor of 1.25 to the minus one,
    // which is 0.8, so the span shrinks around the time under the pointer.
    const double steps = e->angleDelta().y() / 120.0;
    if (steps == 0) return;
    FOwner.ZoomBy(std::pow(1.25, -steps), scene.TimeAt(static_cast<float>(e->position().x())));
    e->accept();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) FDragX = e->position().x();
  }
  void mouseReleaseEvent(QMouseEvent*) override { FDragX.reset(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    const capture::PlotScene scene = FOwner.Scene();
    if (FDragX && (e->buttons() & Qt::LeftButton)) {
      // The drag start moves with every event, so each move pans only by its own step. Dragging
      // right by a quarter of the plot width pans a quarter span back.
      const double dx = e->position().x() - *FDragX;
      FDragX = e->position().x();
      if (scene.Right > scene.Left) FOwner.PanBy(-dx / (scene.Right - scene.Left));
      return;
    }
    const auto x = static_cast<float>(e->position().x());
    // The cursor exists only over the plot area. Outside it, and on leaving the widget, it is
    // cleared.
    FOwner.SetCursorTime(x >= scene.Left && x <= scene.Right ? std::optional(scene.TimeAt(x)) : std::nullopt);
  }
  void leaveEvent(QEvent*) override { FOwner.SetCursorTime(std::nullopt); }

 private:
  TGraphsWidget& FOwner;
  std::optional<double> FDragX;
};

// Now gives microseconds since the epoch, with millisecond resolution. The file dialog and error
// box are defaults that tests may replace.
TGraphsWidget::TGraphsWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("GraphsWidget");
  setWindowTitle("Graphs");
  Now = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
  ChooseSaveFile = [this](const QString& caption) {
    QFileDialog dialog(this, caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({"PNG picture (*.png)", "SVG picture (*.svg)", "CSV values (*.csv)"});
    dialog.selectFile("graph.png");
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
  };
  ShowErrorBox = [this](const QString& title, const QString& text) { QMessageBox::critical(this, title, text); };
  BuildControls();
  FRedrawTimer.setInterval(kRedrawIntervalMs);
  // Only a following, visible graph is redrawn by the timer. A held graph repaints only on Changed
  // or on cursor moves.
  connect(&FRedrawTimer, &QTimer::timeout, this, [this] {
    if (FFollowing && isVisible()) Redraw();
  });
  FRedrawTimer.start();
  UpdateStatus();
}

TGraphsWidget::~TGraphsWidget() = default;

void TGraphsWidget::BuildControls() {
  cmbField = new QComboBox(this);
  cmbField->setObjectName("cmbField");
  cmbField->setEditable(true);
  cmbField->setInsertPolicy(QComboBox::NoInsert);
  cmbField->setMinimumContentsLength(34);
  cmbField->setToolTip("A value to plot: MPU_OP_HEALTH_INFO.Host_Temp, METERING.PGM1 L,\n"
                       "MPU_OP_INSRC_FADER[SourceID=1].Value, out:... for the host's frames");
  QStringList names;
  for (const std::string& n : capture::PlottableFieldNames()) names << Text(n);
  cmbField->addItems(names);
  // Index -1 leaves the box empty, so nothing is added until a name is picked or typed.
  cmbField->setCurrentIndex(-1);
  // The completer matches any part of a name, ignoring case.
  cmbField->completer()->setFilterMode(Qt::MatchContains);
  cmbField->completer()->setCaseSensitivity(Qt::CaseInsensitive);
  btnAddSeries = new QPushButton("Add", this);
  btnAddSeries->setObjectName("btnAddSeries");
  btnAddSeries->setToolTip("Plot the value named in the box");
  lstSeries = new QListWidget(this);
  lstSeries->setObjectName("lstSeries");
  lstSeries->setMaximumWidth(260);
  btnRemoveSeries = new QPushButton("Remove", this);
  btnRemoveSeries->setObjectName("btnRemoveSeries");
  cmbSpan = new QComboBox(this);
  cmbSpan->setObjectName("cmbSpan");
  cmbSpan->setToolTip("How much time the graph shows");
  for (const auto& [text, seconds] : kSpans) cmbSpan->addItem(text, seconds);
  // Selects "1 min". The span combo is connected only at the end of this method, so this call does
  // not reach SetSpanSeconds.
  cmbSpan->setCurrentIndex(1);
  btnPause = new QPushButton("Pause", this);
  btnPause->setObjectName("btnPause");
  btnPause->setCheckable(true);
  btnPause->setToolTip("Hold the graph (values go on being collected); the wheel zooms, a drag pans");
  btnExport = new QPushButton("Export...", this);
  btnExport->setObjectName("btnExport");
  btnExport->setToolTip("Save what is shown as PNG, SVG or CSV");
  lblGraphStatus = new QLabel(this);
  lblGraphStatus->setObjectName("lblGraphStatus");
  canvasGraph = new TGraphCanvas(*this);

  auto* bar = new QHBoxLayout;
  bar->addWidget(cmbField, 1);
  bar->addWidget(btnAddSeries);
  bar->addSpacing(12);
  bar->addWidget(cmbSpan);
  bar->addWidget(btnPause);
  bar->addWidget(btnExport);
  auto* side = new QVBoxLayout;
  side->addWidget(lstSeries, 1);
  side->addWidget(btnRemoveSeries);
  auto* body = new QHBoxLayout;
  body->addLayout(side);
  body->addWidget(canvasGraph, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addLayout(body, 1);
  layout->addWidget(lblGraphStatus);

  connect(btnAddSeries, &QPushButton::clicked, this, &TGraphsWidget::AddClicked);
  connect(cmbField->lineEdit(), &QLineEdit::returnPressed, this, &TGraphsWidget::AddClicked);
  connect(btnRemoveSeries, &QPushButton::clicked, this, &TGraphsWidget::RemoveClicked);
  connect(btnExport, &QPushButton::clicked, this, &TGraphsWidget::ExportClicked);
  // A checked button means held, so following is the inverse of the button state.
  connect(btnPause, &QPushButton::toggled, this, [this](bool paused) { SetFollowing(!paused); });
  connect(cmbSpan, &QComboBox::currentIndexChanged, this,
          [this](int index) { SetSpanSeconds(cmbSpan->itemData(index).toDouble()); });
}

// ---------------------------------------------------------------------------
// Series

std::size_t TGraphsWidget::IndexOf(const QString& name) const {
  // Returns size() when the name is absent; callers compare the result against size().
  for (std::size_t i = 0; i < FSeries.size(); ++i)
    if (FSeries[i].Text == name) return i;
  return FSeries.size();
}

// Rejects text that does not parse, a field already plotted and any series beyond kMaxSeries. Each
// rejection shows the error box and returns false. The duplicate check compares canonical text, so
// two spellings of one field are caught.
bool TGraphsWidget::AddSeries(const QString& text) {
  std::string error;
  const auto name = capture::ParseFieldName(text.trimmed().toStdString(), error);
  if (!name) {
    ShowErrorBox(windowTitle(), QStringLiteral("\"%1\" cannot be plotted: %2").arg(text, Text(error)));
    return false;
  }
  const QString canonical = Text(name->Text());
  if (IndexOf(canonical) < FSeries.size()) {
    ShowErrorBox(windowTitle(), canonical + " is plotted already.");
    return false;
  }
  if (FSeries.size() >= static_cast<std::size_t>(kMaxSeries)) {
    ShowErrorBox(windowTitle(), QStringLiteral("At most %1 values are plotted at once.").arg(kMaxSeries));
    return false;
  }
  Series s;
  s.Name = *name;
  s.Text = canonical;
  s.History = std::make_unique<capture::TSeries>();
  // FColours only grows and ClearSeries does not reset it, so each new series takes the next
  // colour.
  s.Colour = capture::SeriesColour(FColours++);
  // The values seen so far.
  if (FHistory) {
    capture::TFieldSampler one;
    one.SetNames({*name});
    FHistory([&](const capture::StoredFrame& f, std::span<const std::uint8_t> bytes) {
      one.Sample(f, bytes, [&](std::size_t, std::int64_t t, const capture::FieldReading& r) {
        s.History->Add(t, r.Value);
        if (s.Unit.isEmpty()) s.Unit = Text(r.Unit);
      });
    });
  }
  // FOriginUs of 0 means no origin yet. Otherwise the origin moves back to the earliest value of
  // any series.
  if (!s.History->Empty() && (FOriginUs == 0 || s.History->FirstUs() < FOriginUs)) FOriginUs = s.History->FirstUs();
  // List items stay in the same order as FSeries; RemoveSeries relies on that when it takes item
  // i.
  auto* item = new QListWidgetItem(canonical, lstSeries);
  item->setForeground(QColor(s.Colour.R, s.Colour.G, s.Colour.B));
  FSeries.push_back(std::move(s));
  // Must follow push_back, because the sampler's names and FSeries must share indices for
  // AddFrame.
  UpdateSampler();
  Changed();
  emit SeriesChanged();
  return true;
}

bool TGraphsWidget::RemoveSeries(const QString& name) {
  const std::size_t i = IndexOf(name);
  if (i >= FSeries.size()) return false;
  // The list item is taken at the same index, which keeps the list and FSeries aligned.
  FSeries.erase(FSeries.begin() + static_cast<std::ptrdiff_t>(i));
  delete lstSeries->takeItem(static_cast<int>(i));
  UpdateSampler();
  Changed();
  emit SeriesChanged();
  return true;
}

// Resets the origin, so the next sampled value in AddFrame becomes the new origin.
void TGraphsWidget::ClearSeries() {
  FSeries.clear();
  lstSeries->clear();
  FOriginUs = 0;
  UpdateSampler();
  Changed();
  emit SeriesChanged();
}

QStringList TGraphsWidget::SeriesNames() const {
  QStringList names;
  for (const Series& s : FSeries) names << s.Text;
  return names;
}

const capture::TSeries* TGraphsWidget::SeriesOf(const QString& name) const {
  const std::size_t i = IndexOf(name);
  return i < FSeries.size() ? FSeries[i].History.get() : nullptr;
}

QString TGraphsWidget::UnitOf(const QString& name) const {
  const std::size_t i = IndexOf(name);
  return i < FSeries.size() ? FSeries[i].Unit : QString();
}

// The sampler's names are given in FSeries order, so the index passed to AddFrame's callback picks
// the matching series.
void TGraphsWidget::UpdateSampler() {
  std::vector<capture::FieldName> names;
  for (const Series& s : FSeries) names.push_back(s.Name);
  FSampler.SetNames(std::move(names));
  UpdateStatus();
}

// Adds values without calling Changed. A following graph shows them on the redraw timer's next
// tick, and a held graph shows them when it is next repainted.
void TGraphsWidget::AddFrame(const capture::StoredFrame& frame, std::span<const std::uint8_t> bytes) {
  if (FSeries.empty()) return;
  FSampler.Sample(frame, bytes, [this](std::size_t i, std::int64_t t, const capture::FieldReading& r) {
    Series& s = FSeries[i];
    s.History->Add(t, r.Value);
    // Only a non-empty unit is taken, and the first one seen sticks.
    if (s.Unit.isEmpty() && !r.Unit.empty()) s.Unit = Text(r.Unit);
    if (FOriginUs == 0) FOriginUs = t;
  });
}

// The box is cleared only when the series was added, so rejected text stays for editing.
void TGraphsWidget::AddClicked() {
  const QString text = cmbField->currentText().trimmed();
  if (text.isEmpty()) return;
  if (AddSeries(text)) cmbField->setCurrentIndex(-1);
}

void TGraphsWidget::RemoveClicked() {
  if (QListWidgetItem* item = lstSeries->currentItem()) RemoveSeries(item->text());
}

// ---------------------------------------------------------------------------
// View

std::int64_t TGraphsWidget::LatestUs() const {
  // Returns 0 when no series holds a value.
  std::int64_t latest = 0;
  for (const Series& s : FSeries)
    if (!s.History->Empty()) latest = std::max(latest, s.History->LastUs());
  return latest;
}

// While following, the end is the later of the clock and the newest value. Example: a span of 60 s
// ending at T gives the range from T minus 60,000,000 up to T.
std::pair<std::int64_t, std::int64_t> TGraphsWidget::ViewSpan() const {
  // Live: up to now (the newest value when the clock is behind the unit's
  // time stamps, as with a file).
  const std::int64_t end = FFollowing ? std::max(Now ? Now() : 0, LatestUs()) : FViewEndUs;
  return {end - FSpanUs, end};
}

void TGraphsWidget::SetSpanSeconds(double seconds) {
  // Clamped to between 1 ms and 7 days, then converted to microseconds: 600 s becomes 600,000,000.
  const auto span = static_cast<std::int64_t>(std::clamp(seconds, 0.001, 7.0 * 86400) * 1e6);
  // A held view keeps its end where it is; a following view moves its end anyway.
  if (!FFollowing) FViewEndUs = ViewSpan().second;  // the end stays where it is
  FSpanUs = span;
  // The combo is set without signals so it does not call back here. A span that is not offered
  // leaves the combo as it was.
  for (int i = 0; i < cmbSpan->count(); ++i)
    if (cmbSpan->itemData(i).toDouble() == seconds && cmbSpan->currentIndex() != i) {
      const QSignalBlocker block(cmbSpan);
      cmbSpan->setCurrentIndex(i);
    }
  Changed();
}

void TGraphsWidget::SetFollowing(bool following) {
  // The end is captured before following stops, so the held picture starts exactly where the live
  // one was.
  if (!following && FFollowing) FViewEndUs = ViewSpan().second;  // held where it is
  ShowFollowing(following);
}

void TGraphsWidget::ShowFollowing(bool following) {
  FFollowing = following;
  // The button is updated with signals blocked; otherwise its toggled signal would call
  // SetFollowing again.
  if (btnPause->isChecked() == following) {
    const QSignalBlocker block(btnPause);
    btnPause->setChecked(!following);
  }
  btnPause->setText(following ? "Pause" : "Live");
  Changed();
}

// Setting an end always holds the view.
void TGraphsWidget::SetViewEnd(std::int64_t us) {
  FViewEndUs = us;
  ShowFollowing(false);
  Changed();
}

// Keeps the pivot at the same fraction of the width. Example: view 0 to 100 with pivot 25 gives a
// fraction of 0.25. A factor of 0.8 makes the span 80 and the end 25 plus 0.75 times 80, which is
// 85, so the view becomes 5 to 85. The new span is clamped to between 1 ms and 7 days.
void TGraphsWidget::ZoomBy(double factor, std::optional<std::int64_t> around) {
  const auto [from, to] = ViewSpan();
  const std::int64_t pivot = around.value_or(to);
  const auto span = std::clamp(static_cast<double>(FSpanUs) * factor, 1e3, 7.0 * 86400 * 1e6);
  // The pivot keeps its place on the screen.
  const double at = static_cast<double>(pivot - from) / static_cast<double>(to - from);
  FSpanUs = static_cast<std::int64_t>(span);
  SetViewEnd(pivot + static_cast<std::int64_t>((1 - at) * span));
}

// Moves the end by a fraction of the span; a negative fraction goes back. Example: minus 0.25 with
// a 60 s span moves the end 15 s earlier.
void TGraphsWidget::PanBy(double fraction) {
  const auto [from, to] = ViewSpan();
  SetViewEnd(to + static_cast<std::int64_t>(fraction * static_cast<double>(to - from)));
}

void TGraphsWidget::SetCursorTime(std::optional<std::int64_t> us) {
  // Skips the repaint when the cursor time has not changed.
  if (FCursorUs == us) return;
  FCursorUs = us;
  Redraw();
}

// Returns one reading per series, in series order. The value is nullopt when there is no cursor or
// when the history's At finds nothing.
std::vector<TGraphsWidget::Reading> TGraphsWidget::CursorValues() const {
  std::vector<Reading> readings;
  for (const Series& s : FSeries) {
    Reading r{s.Text, std::nullopt, s.Unit};
    if (FCursorUs)
      if (const auto p = s.History->At(*FCursorUs)) r.Value = p->Value;
    readings.push_back(std::move(r));
  }
  return readings;
}

// An unknown name gives an empty summary.
capture::SeriesSpan TGraphsWidget::InView(const QString& name) const {
  const capture::TSeries* s = SeriesOf(name);
  if (!s) return {};
  const auto [from, to] = ViewSpan();
  return s->Summary(from, to);
}

std::vector<capture::PlotSeriesRef> TGraphsWidget::Refs() const {
  std::vector<capture::PlotSeriesRef> refs;
  // The references point into each series' history, so they are only valid until a series is
  // removed.
  for (const Series& s : FSeries) refs.push_back({s.Text.toStdString(), s.Unit.toStdString(), s.History.get(), s.Colour});
  return refs;
}

capture::PlotOptions TGraphsWidget::Options(int width, int height) const {
  capture::PlotOptions o;
  o.Width = width;
  o.Height = height;
  std::tie(o.FromUs, o.ToUs) = ViewSpan();
  // Times are shown relative to the earliest value, or to the view's start while nothing has been
  // sampled.
  o.OriginUs = FOriginUs ? FOriginUs : o.FromUs;
  o.CursorUs = FCursorUs;
  return o;
}

// Recomputes when forced, when the last run is 250 ms old or more, or when the series count has
// changed. Series are grouped by unit, so each lane's range spans every series sharing that unit.
// Though the method is const, it writes the cached summaries and ranges.
void TGraphsWidget::UpdateSummaries(std::int64_t from, std::int64_t to, bool now) const {
  const bool due = !FSummaryAge.isValid() || FSummaryAge.elapsed() >= 250 || FSummaries.size() != FSeries.size();
  if (!now && !due) return;
  FSummaryAge.start();
  FSummaries.assign(FSeries.size(), {});
  std::map<std::string, std::pair<double, double>> data;
  for (std::size_t i = 0; i < FSeries.size(); ++i) {
    FSummaries[i] = FSeries[i].History->Summary(from, to);
    if (FSummaries[i].Empty()) continue;
    auto [it, added] = data.try_emplace(FSeries[i].Unit.toStdString(), FSummaries[i].Min, FSummaries[i].Max);
    if (!added) it->second = {std::min(it->second.first, FSummaries[i].Min), std::max(it->second.second, FSummaries[i].Max)};
  }
  // A lane keeps its range while its values stay inside it and fill most
  // of it: the picture does not jump with every new value.
  std::map<std::string, std::pair<double, double>> ranges;
  for (const auto& [unit, values] : data) {
    const auto [lo, hi] = values;
    const auto old = FRanges.find(unit);
    const bool keep = old != FRanges.end() && lo >= old->second.first && hi <= old->second.second &&
                      (hi - lo) >= 0.5 * (old->second.second - old->second.first);
    // Example: an old range of 0 to 100 with new values of 20 to 80 has a spread of 60, at least
    // half of 100, so the range is kept. Values of 40 to 60 have a spread of only 20, so
    // LaneRangeFor picks a new range.
    ranges[unit] = keep ? old->second : capture::LaneRangeFor(lo, hi);
  }
  // Units with no values in the span drop out of the ranges.
  FRanges = std::move(ranges);
}

// Builds the complete scene with series lines and freshly computed summaries. The mouse handlers,
// RenderImage and SVG export use it.
capture::PlotScene TGraphsWidget::Scene() const {
  const std::vector<capture::PlotSeriesRef> refs = Refs();
  capture::PlotOptions o = Options(canvasGraph->width(), canvasGraph->height());
  UpdateSummaries(o.FromUs, o.ToUs, true);
  o.Summaries = FSummaries;
  o.LaneRanges = FRanges;
  return capture::BuildPlotScene(o, refs);
}

// While following, both ends are snapped to whole columns, so each column covers the same time
// slot from one frame to the next and the layer can shift by whole pixels. Example: 60 s over 600
// columns gives 100,000 µs per column. A `to` of 1,234,567,890 gives endColumn 12346 and a span of
// 1,174,600,000 to 1,234,600,000. A held view returns the span unsnapped and leaves endColumn as
// passed.
std::pair<std::int64_t, std::int64_t> TGraphsWidget::PaintedSpan(int width, double& usPerColumn,
                                                                 std::int64_t& endColumn) const {
  const auto [left, right] = capture::PlotAreaX(width, !FSeries.empty());
  const auto columns = static_cast<std::int64_t>(right - left);
  usPerColumn = static_cast<double>(FSpanUs) / static_cast<double>(std::max<std::int64_t>(columns, 1));
  auto [from, to] = ViewSpan();
  if (!FFollowing) return {from, to};
  endColumn = static_cast<std::int64_t>(std::ceil(static_cast<double>(to) / usPerColumn));
  return {std::llround(static_cast<double>(endColumn - columns) * usPerColumn),
          std::llround(static_cast<double>(endColumn) * usPerColumn)};
}

void TGraphsWidget::PaintLive(QPainter& p, QSize size) {
  double usPerColumn = 1;
  std::int64_t endColumn = 0;
  const auto [from, to] = PaintedSpan(size.width(), usPerColumn, endColumn);
  const std::vector<capture::PlotSeriesRef> refs = Refs();
  capture::PlotOptions o = Options(size.width(), size.height());
  o.FromUs = from;
  o.ToUs = to;
  // Series lines are left out of the scene; they go into the cached layer instead.
  o.SeriesLines = false;
  // Not forced, so lane ranges refresh at most every 250 ms while live.
  UpdateSummaries(from, to, false);
  o.Summaries = FSummaries;
  o.LaneRanges = FRanges;
  capture::PlotScene scene = capture::BuildPlotScene(o, refs);
  const int columns = static_cast<int>(scene.Right - scene.Left);
  const int left = static_cast<int>(scene.Left);
  std::vector<std::pair<double, double>> ranges;
  for (const capture::PlotLane& lane : scene.Lanes) ranges.emplace_back(lane.Min, lane.Max);

  // Finds the lane whose unit matches the series, otherwise the first lane.
  auto laneOf = [&](const Series& s) -> const capture::PlotLane& {
    for (const capture::PlotLane& lane : scene.Lanes)
      if (lane.Unit == s.Unit.toStdString()) return lane;
    return scene.Lanes.front();
  };
  // Gives the start time of plot column c on the snapped column grid.
  auto columnTime = [&](std::int64_t c) {
    return std::llround(static_cast<double>(endColumn - columns + c) * usPerColumn);
  };
  // Draws columns [first, columns) of every series into the layer, the
  // column before `first` too (the line joins it).
  std::vector<capture::SeriesSpan> cols;
  std::vector<capture::PlotPoint> points;
  std::vector<QPoint> qpoints;
  // Clears from column `first` to the right edge, then draws each series from the column before
  // `first`, so its line joins what is already there.
  auto draw = [&](int first, bool live) {
    QPainter lp(&FLayer.Image);
    const int start = std::max(first - 1, 0);
    if (first > 0 || live) {
      lp.setCompositionMode(QPainter::CompositionMode_Clear);
      lp.fillRect(QRect(left + first, 0, columns - first, size.height()), Qt::transparent);
      lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    cols.assign(static_cast<std::size_t>(columns - start), {});
    for (const Series& s : FSeries) {
      // A held view counts columns from `from`; a live view uses the snapped column times.
      const std::int64_t t0 = live ? columnTime(start) : from + static_cast<std::int64_t>(start * usPerColumn);
      const std::int64_t t1 = live ? columnTime(columns) : to;
      s.History->Columns(t0, t1, cols);
      points.clear();
      const capture::PlotLane& lane = laneOf(s);
      if (start > 0) {
        // The line joins the last value before the columns drawn, however
        // far back it lies.
        if (const auto before = s.History->At(t0 - 1); before && before->TimeUs >= from) {
          const double x = static_cast<double>(before->TimeUs - from) / usPerColumn;
          // Maps Min to Bottom and Max to Top. Example: with Top 10, Bottom 110, Min 0 and Max 50,
          // a value of 25 lands at y 60.
          const double y = lane.Bottom - (before->Value - lane.Min) / (lane.Max - lane.Min) * (lane.Bottom - lane.Top);
          // The point goes to the centre of its column, like the column points.
          points.push_back({scene.Left + static_cast<float>(std::floor(x)) + 0.5f, static_cast<float>(y)});
        }
      }
      capture::AppendColumnLine(cols, scene.Left + static_cast<float>(start), lane, points);
      qpoints.resize(points.size());
      for (std::size_t i = 0; i < points.size(); ++i)
        qpoints[i] = QPoint(static_cast<int>(points[i].X), static_cast<int>(points[i].Y));
      QPen pen(Colour(s.Colour));
      pen.setWidth(0);  // the cosmetic one-pixel pen
      lp.setPen(pen);
      // Clipping to the lane keeps out-of-range values from spilling into other lanes.
      lp.setClipRect(QRectF(scene.Left, lane.Top, columns, lane.Bottom - lane.Top));
      lp.drawPolyline(qpoints.data(), static_cast<int>(qpoints.size()));
    }
  };

  // The layer is reusable only if its size, series version, lane ranges, scale and mode are all
  // unchanged.
  const bool same = FLayer.Valid && FLayer.Image.size() == size && FLayer.Version == FVersion &&
                    FLayer.Ranges == ranges && FLayer.UsPerColumn == usPerColumn && FLayer.Following == FFollowing;
  // Shifting is only used while time has moved forward by fewer than columns minus 2; larger jumps
  // redraw everything.
  if (same && FFollowing && endColumn >= FLayer.EndColumn && endColumn - FLayer.EndColumn < columns - 2) {
    // Live: the layer moves left by the columns time moved on; the newest
    // columns (and the last one drawn, which may have got more values)
    // are drawn.
    const int shift = static_cast<int>(endColumn - FLayer.EndColumn);
    if (shift > 0) {
      for (int y = 0; y < FLayer.Image.height(); ++y) {
        // Each pixel is 32 bits in this image format. Only the plot area, from `left`, is moved,
        // and memmove is needed because source and destination overlap.
        auto* row = reinterpret_cast<std::uint32_t*>(FLayer.Image.scanLine(y)) + left;
        std::memmove(row, row + shift, static_cast<std::size_t>(columns - shift) * sizeof(std::uint32_t));
      }
    }
    draw(columns - shift - 1, true);
  } else if (!(same && !FFollowing && FLayer.FromUs == from && FLayer.ToUs == to)) {
    // The image is reallocated only when the canvas size changes.
    if (FLayer.Image.size() != size) FLayer.Image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    FLayer.Image.fill(Qt::transparent);
    draw(0, FFollowing);
  }
  // These values are what the next paint compares against to decide whether the layer can be
  // reused.
  FLayer.Valid = true;
  FLayer.Following = FFollowing;
  FLayer.UsPerColumn = usPerColumn;
  FLayer.EndColumn = endColumn;
  FLayer.FromUs = from;
  FLayer.ToUs = to;
  FLayer.Ranges = ranges;
  FLayer.Version = FVersion;

  // The frame: background, grid, the layer, the cursor and the texts.
  capture::PlotScene under = scene;
  // The first GridLines polylines are the grid, painted under the layer. The remaining polylines
  // and all texts are painted over it.
  under.Polylines.resize(scene.GridLines);
  under.Texts.clear();
  PaintScene(p, under);
  p.drawImage(0, 0, FLayer.Image);
  capture::PlotScene over;
  over.Polylines.assign(scene.Polylines.begin() + static_cast<std::ptrdiff_t>(scene.GridLines), scene.Polylines.end());
  over.Texts = std::move(scene.Texts);
  PaintScene(p, over);
}

// Bumping FVersion forces the next PaintLive to redraw the whole layer. Invalidating the age
// forces the summaries to be recomputed.
void TGraphsWidget::Changed() {
  ++FVersion;
  FSummaryAge.invalidate();
  Redraw();
}

void TGraphsWidget::Redraw() {
  // update() only schedules a repaint, and Qt merges repeated requests into one.
  canvasGraph->update();
  // The counts change with every packet; twice a second is enough to read them.
  if (!FStatusAge.isValid() || FStatusAge.elapsed() >= 500) UpdateStatus();
}

// Points and memory are summed over every series' history, and the label is set only when its text
// changes.
void TGraphsWidget::UpdateStatus() {
  FStatusAge.start();
  std::uint64_t points = 0;
  std::size_t bytes = 0;
  for (const Series& s : FSeries) {
    points += s.History->PointsDescribed();
    bytes += s.History->MemoryBytes();
  }
  const QString text = FSeries.empty() ? QStringLiteral("No values plotted: pick one above, or \"Plot this field\" in Frames")
                                       : QStringLiteral("%1 series, %2 points held in %3 MB%4")
                                             .arg(FSeries.size())
                                             .arg(points)
                                             .arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1)
                                             .arg(FFollowing ? QString() : QStringLiteral(" | held"));
  if (lblGraphStatus->text() != text) lblGraphStatus->setText(text);
}

// ---------------------------------------------------------------------------
// Export and settings

QImage TGraphsWidget::RenderImage() const {
  // Renders the full scene at the canvas's current size onto white, independently of the live
  // layer.
  const capture::PlotScene scene = Scene();
  QImage image(scene.Width, scene.Height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  PaintScene(p, scene);
  return image;
}

// The format comes from the suffix, ignoring case. SVG and CSV go through one stream, and an
// unknown suffix writes nothing and reports it.
bool TGraphsWidget::ExportFile(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  bool ok = false;
  QString error;
  if (suffix == "png") {
    ok = RenderImage().save(path, "PNG");
  } else if (suffix == "svg" || suffix == "csv") {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    if (suffix == "svg") {
      out << capture::SceneToSvg(Scene());
    } else {
      std::vector<std::string> names;
      std::vector<const capture::TSeries*> series;
      for (const Series& s : FSeries) {
        // CSV column names carry the unit in brackets when one is known.
        names.push_back(s.Text.toStdString() + (s.Unit.isEmpty() ? "" : " (" + s.Unit.toStdString() + ")"));
        series.push_back(s.History.get());
      }
      const auto [from, to] = ViewSpan();
      capture::WriteSeriesCsv(out, names, series, from, to + 1);
    }
    out.close();
    // The stream's state is checked after close, so a failure while flushing also counts.
    ok = static_cast<bool>(out);
  } else {
    error = "the file must end in .png, .svg or .csv";
  }
  if (!ok) {
    // Example: "x.txt cannot be written: the file must end in .png, .svg or .csv". A write failure
    // ends with a plain full stop instead.
    ShowErrorBox(windowTitle(), QStringLiteral("%1 cannot be written%2").arg(path, error.isEmpty() ? "." : ": " + error));
    return false;
  }
  return true;
}

void TGraphsWidget::ExportClicked() {
  const QString path = ChooseSaveFile("Export the graph");
  // An empty path means the dialog was cancelled.
  if (!path.isEmpty()) ExportFile(path);
}

void TGraphsWidget::SaveSettings(QSettings& settings) const {
  settings.setValue(kSeriesKey, SeriesNames());
  settings.setValue(kSpanKey, SpanSeconds());
}

// The error box is silenced for the loop and put back afterwards, and names already plotted are
// skipped. A missing, non-numeric or out-of-range span leaves the current span unchanged.
void TGraphsWidget::RestoreSettings(QSettings& settings) {
  // A remembered name that no longer parses is dropped without a box.
  const auto show = ShowErrorBox;
  ShowErrorBox = [](const QString&, const QString&) {};
  for (const QString& name : settings.value(kSeriesKey).toStringList())
    if (IndexOf(name) >= FSeries.size()) AddSeries(name);
  ShowErrorBox = show;
  bool ok = false;
  const double span = settings.value(kSpanKey).toDouble(&ok);
  if (ok && span >= 0.001 && span <= 7.0 * 86400) SetSpanSeconds(span);
}

}  // namespace mpu::monitor
