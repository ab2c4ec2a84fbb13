// The Graphs and Statistics docks as a user drives them in a window with
// the Frames monitor: a field plotted from the Frames detail pane ("Plot
// this field") with the values seen so far and those that follow; the
// cursor reading every series; zoom, pan and pause; the picture and the
// values exported as PNG, SVG and CSV; the series remembered; the
// statistics of a scripted exchange with known answer times.
#include <QAction>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "device/frame_tap.h"
#include "monitor/frames_widget.h"
#include "monitor/graphs_widget.h"
#include "monitor/monitor_docks.h"
#include "monitor/statistics_widget.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"

namespace mpu::monitor {
namespace {

using ::testing::HasSubstr;
using ByteVec = std::vector<std::uint8_t>;

constexpr std::int64_t kT0 = 1'767'225'600'000'000;  // 2026-01-01T00:00:00Z

ByteVec Health(int tenths) {
  TMPUHealthInfo h;
  h.Host_Temp = static_cast<std::uint16_t>(tenths);
  h.Host_VDD120 = 12000;
  const TMPUResponseMsg m = TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, h, 1, 57);
  return ByteVec(m.Bytes().begin(), m.Bytes().end());
}

ByteVec HealthRequest() {
  const TMPUCommandMsg m = TMPUCommandMsg::Make(MPU_OP_HEALTH_INFO);
  return ByteVec(m.Bytes().begin(), m.Bytes().begin() + 128);
}

ByteVec Meters(int halfDb) {
  ByteVec b(4 + 208, kMeterNoData);
  b[0] = MPU_PKT_METERING;
  b[1] = 0;
  b[2] = 208;
  b[3] = 0;
  b[4] = static_cast<std::uint8_t>(halfDb);  // PGM1 L
  return b;
}

capture::StoredFrame At(std::int64_t t, std::uint8_t ep, std::size_t length) {
  capture::StoredFrame f;
  f.TimeUs = t;
  f.Endpoint = ep;
  f.Length = static_cast<std::uint32_t>(length);
  return f;
}

// A window with the Frames dock and the monitor docks, as the main window
// makes them; packets go in through the Frames monitor's tap.
class MonitorDocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frames = new TFramesWidget;
    frames->ShowErrorBox = [this](const QString&, const QString& text) { errors << text; };
    auto* framesDock = new QDockWidget("Frames", &window);
    framesDock->setObjectName("dockFrames");
    framesDock->setWidget(frames);
    window.addDockWidget(Qt::BottomDockWidgetArea, framesDock);
    QMenu* view = window.menuBar()->addMenu("&View");
    docks = new TMonitorDocks(window, *frames, *view);
    graphs = docks->Graphs();
    graphs->Now = [this] { return now; };
    docks->Statistics()->Now = [this] { return now; };
    frames->AttachTap(tap);
    window.resize(1300, 900);
    window.show();
    framesDock->show();
  }

  void In(const ByteVec& bytes, std::uint8_t ep = 0x81) { tap->Record(ep, 'C', bytes, 0, 1, 5); }

  QTreeWidgetItem* DetailItem(const QString& name) {
    const auto items = frames->DetailTree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
  }

  std::shared_ptr<TFrameTap> tap = std::make_shared<TFrameTap>(4096);
  QMainWindow window;
  TFramesWidget* frames;
  TMonitorDocks* docks;
  TGraphsWidget* graphs;
  QStringList errors;
  std::int64_t now = 0;
};

TEST_F(MonitorDocksTest, PlotThisFieldFromTheFramesPane) {
  for (int i = 0; i < 5; ++i) In(Health(400 + i));
  frames->DrainTap();
  now = tap->WallClockUs(TFrameTap::NowUs());
  ASSERT_EQ(frames->Model().rowCount(), 5);

  // Select the third answer, then its Host_Temp: the pane offers the field.
  frames->View()->setCurrentIndex(frames->Model().index(2, 0));
  QAction* plot = frames->DetailTree()->findChild<QAction*>("actPlotField");
  ASSERT_NE(plot, nullptr);
  frames->DetailTree()->setCurrentItem(DetailItem("Opcode"));
  EXPECT_FALSE(plot->isEnabled());  // a header byte is not a field of the record
  frames->DetailTree()->setCurrentItem(DetailItem("Host_Temp"));
  ASSERT_TRUE(plot->isEnabled());
  EXPECT_EQ(frames->CurrentFieldName(), "MPU_OP_HEALTH_INFO.Host_Temp");
  plot->trigger();

  EXPECT_TRUE(docks->GraphsDock()->isVisible());
  ASSERT_EQ(graphs->SeriesNames(), QStringList{"MPU_OP_HEALTH_INFO.Host_Temp"});
  EXPECT_EQ(graphs->UnitOf("MPU_OP_HEALTH_INFO.Host_Temp"), "\u00B0C");
  // The values the monitor held, in degrees.
  const capture::TSeries* temp = graphs->SeriesOf("MPU_OP_HEALTH_INFO.Host_Temp");
  ASSERT_EQ(temp->Count(), 5u);
  EXPECT_DOUBLE_EQ(temp->Last().Value, 40.4);
  // And those that follow.
  In(Health(455));
  In(Meters(-20), 0x82);
  frames->DrainTap();
  EXPECT_EQ(temp->Count(), 6u);
  EXPECT_DOUBLE_EQ(temp->Last().Value, 45.5);
  // Asked again: the series stays one.
  plot->trigger();
  EXPECT_EQ(graphs->SeriesNames().size(), 1);
  // The View menu has the docks' entries.
  for (const char* action : {"actShowGraphs", "actShowStatistics"})
    EXPECT_NE(window.findChild<QAction*>(action), nullptr) << action;
}

// Two series on one time axis, values at known times.
class GraphsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widget.ShowErrorBox = [this](const QString&, const QString& text) { errors << text; };
    widget.Now = [this] { return now; };
    widget.resize(1000, 500);
    widget.show();
    ASSERT_TRUE(widget.AddSeries("MPU_OP_HEALTH_INFO.Host_Temp"));
    ASSERT_TRUE(widget.AddSeries("METERING.PGM1 L"));
    // Health every second for a minute (40.0, 40.1, ... °C); meters every
    // 40 ms, PGM1 L at -(i % 20) / 2 dB.
    for (int s = 0; s < 60; ++s) {
      const ByteVec h = Health(400 + s);
      widget.AddFrame(At(kT0 + s * 1'000'000LL, 0x81, h.size()), h);
    }
    for (int i = 0; i < 1500; ++i) {
      const ByteVec m = Meters(-(i % 20));
      widget.AddFrame(At(kT0 + i * 40'000LL, 0x82, m.size()), m);
    }
    now = kT0 + 60'000'000;
  }

  std::string ReadText(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TGraphsWidget widget;
  QStringList errors;
  std::int64_t now = 0;
  QTemporaryDir dir;
};

TEST_F(GraphsTest, TheCursorReadsEverySeries) {
  widget.SetCursorTime(kT0 + 12'500'000);  // between the 12th and 13th report
  const auto values = widget.CursorValues();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].Name, "MPU_OP_HEALTH_INFO.Host_Temp");
  EXPECT_DOUBLE_EQ(*values[0].Value, 41.2);
  EXPECT_EQ(values[0].Unit, "\u00B0C");
  EXPECT_DOUBLE_EQ(*values[1].Value, -(312 % 20) / 2.0);  // block 312 at 12.48 s
  EXPECT_EQ(values[1].Unit, "dB");
  // Before the first value: none.
  widget.SetCursorTime(kT0 - 1);
  EXPECT_FALSE(widget.CursorValues()[0].Value);
  // The scene shows the cursor's values in the legend.
  widget.SetCursorTime(kT0 + 30'000'000);
  const capture::PlotScene scene = widget.Scene();
  const bool shown = std::any_of(scene.Texts.begin(), scene.Texts.end(),
                                 [](const capture::PlotText& t) { return t.Text == "= 43 \xC2\xB0" "C"; });
  EXPECT_TRUE(shown);
  // The pointer over the plot moves the cursor to the time under it.
  QWidget* canvas = widget.findChild<QWidget*>("canvasGraph");
  const float x = (scene.Left + scene.Right) / 2;
  QTest::mouseMove(canvas, QPoint(static_cast<int>(x), canvas->height() / 2));
  ASSERT_TRUE(widget.CursorTime());
  EXPECT_NEAR(static_cast<double>(*widget.CursorTime()), static_cast<double>(scene.TimeAt(static_cast<float>(static_cast<int>(x)))), 1.0);
}

TEST_F(GraphsTest, ZoomPanAndPauseMoveTheView) {
  EXPECT_TRUE(widget.Following());
  EXPECT_EQ(widget.ViewSpan(), std::pair(now - 60'000'000, now));
  const capture::SeriesSpan all = widget.InView("MPU_OP_HEALTH_INFO.Host_Temp");
  EXPECT_EQ(all.Count, 60u);
  EXPECT_DOUBLE_EQ(all.Min, 40.0);
  EXPECT_DOUBLE_EQ(all.Max, 45.9);

  // Zoom in around 30 s: the view halves, 30 s stays where it was, live stops.
  widget.ZoomBy(0.5, kT0 + 30'000'000);
  EXPECT_FALSE(widget.Following());
  EXPECT_EQ(widget.ViewSpan(), std::pair(kT0 + 15'000'000, kT0 + 45'000'000));
  const capture::SeriesSpan half = widget.InView("MPU_OP_HEALTH_INFO.Host_Temp");
  EXPECT_EQ(half.Count, 30u);
  EXPECT_DOUBLE_EQ(half.Min, 41.5);
  // Pan back by a third of the span.
  widget.PanBy(-1.0 / 3);
  EXPECT_EQ(widget.ViewSpan(), std::pair(kT0 + 5'000'000, kT0 + 35'000'000));
  // Time goes on while held: the view stays.
  now += 10'000'000;
  EXPECT_EQ(widget.ViewSpan().second, kT0 + 35'000'000);
  // Live again (the button), then Pause holds the view where it is.
  QPushButton* pause = widget.findChild<QPushButton*>("btnPause");
  EXPECT_EQ(pause->text(), "Live");
  pause->click();
  EXPECT_TRUE(widget.Following());
  EXPECT_EQ(widget.ViewSpan().second, now);
  pause->click();
  EXPECT_FALSE(widget.Following());
  now += 5'000'000;
  EXPECT_EQ(widget.ViewSpan().second, now - 5'000'000);
  // The wheel zooms out around the pointer.
  QWidget* canvas = widget.findChild<QWidget*>("canvasGraph");
  const double before = widget.SpanSeconds();
  QWheelEvent wheel(QPointF(500, 100), canvas->mapToGlobal(QPointF(500, 100)), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(canvas, &wheel);
  EXPECT_NEAR(widget.SpanSeconds(), before * 1.25, 1e-3);
}

// While live, the window draws only the columns that time brings in and
// moves the rest: what it shows is what drawing everything again shows.
TEST_F(GraphsTest, LiveDrawingMovesWithTime) {
  QWidget* canvas = widget.findChild<QWidget*>("canvasGraph");
  const capture::PlotColour c = capture::SeriesColour(1);
  auto coloured = [&](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == QColor(c.R, c.G, c.B);
    return n;
  };
  const QImage before = canvas->grab().toImage();
  EXPECT_GT(coloured(before), 500);
  // Ten more seconds of the same values.
  for (int s = 60; s < 70; ++s) {
    const ByteVec h = Health(400 + s % 60);
    widget.AddFrame(At(kT0 + s * 1'000'000LL, 0x81, h.size()), h);
  }
  for (int i = 1500; i < 1750; ++i) {
    const ByteVec m = Meters(-(i % 20));
    widget.AddFrame(At(kT0 + i * 40'000LL, 0x82, m.size()), m);
  }
  now += 10'000'000;
  const QImage moved = canvas->grab().toImage();
  widget.SetSpanSeconds(60);  // everything drawn again
  const QImage whole = canvas->grab().toImage();
  ASSERT_EQ(moved.size(), whole.size());
  int differ = 0;
  for (int y = 0; y < whole.height(); ++y)
    for (int x = 0; x < whole.width(); ++x) differ += moved.pixel(x, y) != whole.pixel(x, y);
  EXPECT_LT(differ, whole.width() * whole.height() / 200) << differ;
  EXPECT_GT(coloured(moved), 500);
}

TEST_F(GraphsTest, ExportsWhatIsShownAsPngSvgAndCsv) {
  widget.SetSpanSeconds(10);  // the last ten seconds
  const QString png = dir.filePath("g.png"), svg = dir.filePath("g.svg"), csv = dir.filePath("g.csv");
  ASSERT_TRUE(widget.ExportFile(png));
  const QImage image(png);
  QWidget* canvas = widget.findChild<QWidget*>("canvasGraph");
  ASSERT_EQ(image.size(), canvas->size());
  const capture::PlotColour first = capture::SeriesColour(0);
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == QColor(first.R, first.G, first.B)) ++coloured;
  EXPECT_GT(coloured, 50);

  ASSERT_TRUE(widget.ExportFile(svg));
  const std::string doc = ReadText(svg);
  EXPECT_THAT(doc, HasSubstr(">MPU_OP_HEALTH_INFO.Host_Temp</text>"));
  EXPECT_THAT(doc, HasSubstr(">min 45  max 45.9  mean 45.45 \xC2\xB0" "C</text>"));
  EXPECT_THAT(doc, HasSubstr(">METERING.PGM1 L</text>"));

  ASSERT_TRUE(widget.ExportFile(csv));
  const std::string values = ReadText(csv);
  EXPECT_THAT(values, ::testing::StartsWith("time,MPU_OP_HEALTH_INFO.Host_Temp (\xC2\xB0" "C),METERING.PGM1 L (dB)\n"));
  // Block 1250 at 50 s: PGM1 L at -(1250 % 20) / 2 dB.
  EXPECT_THAT(values, HasSubstr("\n2026-01-01T00:00:50.000000Z,45,-5\n"));
  EXPECT_THAT(values, HasSubstr("\n2026-01-01T00:00:50.040000Z,,-5.5\n"));
  EXPECT_EQ(std::count(values.begin(), values.end(), '\n'), 1 + 250);  // the heading, 10 s of meters

  EXPECT_FALSE(widget.ExportFile(dir.filePath("no/such/dir/g.svg")));
  EXPECT_FALSE(widget.ExportFile(dir.filePath("g.pdf")));
  ASSERT_EQ(errors.size(), 2);
  EXPECT_THAT(errors[1].toStdString(), HasSubstr("must end in .png, .svg or .csv"));
}

TEST_F(GraphsTest, SeriesAreCheckedAndRemembered) {
  const struct {
    const char* Name;
    const char* Error;
  } refused[] = {
      {"MPU_OP_HEALTH_INFO", "cannot be plotted: expected '.'"},
      {" in:MPU_OP_HEALTH_INFO . Host_Temp", "is plotted already"},
  };
  for (const auto& r : refused) {
    errors.clear();
    EXPECT_FALSE(widget.AddSeries(r.Name));
    ASSERT_EQ(errors.size(), 1) << r.Name;
    EXPECT_THAT(errors[0].toStdString(), HasSubstr(r.Error));
  }
  widget.SetSpanSeconds(600);
  QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
  widget.SaveSettings(settings);
  settings.setValue("Graphs/Series", settings.value("Graphs/Series").toStringList() << "broken name");

  TGraphsWidget again;
  QStringList boxes;
  again.ShowErrorBox = [&](const QString&, const QString& text) { boxes << text; };
  again.RestoreSettings(settings);
  EXPECT_EQ(again.SeriesNames(), widget.SeriesNames());
  EXPECT_EQ(again.SpanSeconds(), 600);
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_TRUE(again.RemoveSeries("METERING.PGM1 L"));
  EXPECT_EQ(again.SeriesNames(), QStringList{"MPU_OP_HEALTH_INFO.Host_Temp"});
}

// The statistics of an exchange with known answer times: 20 health
// requests answered after 1..20 ms, one never answered; metering blocks.
TEST(Statistics, ShowsTheFiguresOfAScriptedExchange) {
  TStatisticsWidget widget;
  std::int64_t now = kT0;
  widget.Now = [&] { return now; };
  QStringList errors;
  widget.ShowErrorBox = [&](const QString&, const QString& text) { errors << text; };
  const ByteVec request = HealthRequest(), answer = Health(400), block = Meters(0);
  std::int64_t t = kT0;
  for (int i = 1; i <= 21; ++i, t += 100'000) {
    widget.AddFrame(At(t, 0x01, request.size()), request);
    if (i <= 20) widget.AddFrame(At(t + i * 1000, 0x81, answer.size()), answer);
  }
  for (int b = 0; b < 50; ++b) widget.AddFrame(At(kT0 + b * 40'000, 0x82, block.size()), block);
  now = t;
  widget.Refresh();

  QTableWidget* table = widget.Table();
  int row = -1;
  for (int r = 0; r < table->rowCount(); ++r)
    if (table->item(r, 0)->text() == "MPU_OP_HEALTH_INFO" && table->item(r, 1)->text() == "OUT") row = r;
  ASSERT_GE(row, 0);
  auto cell = [&](int column) { return table->item(row, column)->text(); };
  EXPECT_EQ(cell(2), "21");      // count
  EXPECT_EQ(cell(5), "20");      // answered
  EXPECT_EQ(cell(6), "10.000");  // p50 ms
  EXPECT_EQ(cell(7), "20.000");  // p99 ms
  EXPECT_EQ(cell(8), "20.000");  // max ms
  EXPECT_EQ(cell(10), "0");      // time-outs: not yet
  EXPECT_EQ(cell(11), "1");      // waiting
  EXPECT_EQ(widget.Report().Metering.Blocks, 50u);
  EXPECT_THAT(widget.findChild<QLabel*>("lblMetering")->text().toStdString(),
              HasSubstr("metering: 50 blocks, 25.00 per s, interval 40.000 ms, jitter 0.000 ms"));
  EXPECT_EQ(widget.Pipes()->item(3, 0)->text(), "0x82 IN");

  // Three seconds on, the last request has timed out.
  now += 3'100'000;
  widget.Refresh();
  EXPECT_EQ(cell(10), "1");
  EXPECT_EQ(cell(11), "0");

  QTemporaryDir dir;
  ASSERT_TRUE(widget.ExportCsv(dir.filePath("s.csv")));
  std::ifstream in(dir.filePath("s.csv").toStdString());
  std::stringstream csv;
  csv << in.rdbuf();
  EXPECT_THAT(csv.str(), ::testing::StartsWith("Packet,Dir,Count,Per s,Bytes,Answered,p50 ms,p99 ms,Max ms,Errors,Time-outs,Waiting\n"));
  EXPECT_THAT(csv.str(), HasSubstr("MPU_OP_HEALTH_INFO,OUT,21,"));
  EXPECT_THAT(csv.str(), HasSubstr(",20,10.000,20.000,20.000,,1,0\n"));
  EXPECT_FALSE(widget.ExportCsv(dir.filePath("no/such/s.csv")));
  EXPECT_EQ(errors.size(), 1);

  widget.findChild<QPushButton*>("btnReset")->click();
  EXPECT_EQ(widget.Report().Packets, 0u);
  EXPECT_EQ(table->rowCount(), 0);
}

}  // namespace
}  // namespace mpu::monitor
