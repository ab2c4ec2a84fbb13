/*
 * Renders the unit's health record twice, as indented text lines and as a JSON object, in the same
 * sections and order: power supplies, host board, USB audio module, audio board, self tests and
 * environment. Both use the shared rail, output, audio-supply and self-test tables and the bit
 * helpers below, so a table change shows in both. Text uses the protocol's formatters, and JSON
 * gives the same readings as numbers in volts, degrees and percent.
 */
#include "cli/health_view.h"
#include "cli/unit_names.h"

#include <QJsonArray>

#include "protocol/formats.h"
#include "protocol/health_items.h"

namespace mpu::cli {
namespace {

QString Utf8(const std::string& s) { return QString::fromStdString(s); }

// Rail holds a bit position: the switch word is shifted right by it and bit 0 is tested, since >>
// binds tighter than &. RailGood and OutputGood instead mask with GoodBit as given.
bool RailOn(const TMPUPowerSupplyInfo& s, std::size_t rail) {
  return (s.RailSwitches >> static_cast<unsigned>(kSupplyRails[rail].Rail) & 1u) != 0;
}
bool RailGood(const TMPUPowerSupplyInfo& s, std::size_t rail) { return (s.RailHealth & kSupplyRails[rail].GoodBit) != 0; }
bool OutputGood(const TMPUPowerSupplyInfo& s, std::size_t output) {
  return (s.RailHealth & kSupplyOutputs[output].GoodBit) != 0;
}

// A two-space indent and a caption padded to 20 characters keep values lined up. A longer caption
// is not cut and pushes its value to the right.
QString Row(const QString& caption, const QString& value) { return "  " + caption.leftJustified(20) + " " + value; }

}  // namespace

QString RailState(const TMPUPowerSupplyInfo& supply, std::size_t rail) {
  // A rail that is off reports "off" whatever its health bit says.
  if (!RailOn(supply, rail)) return "off";
  return RailGood(supply, rail) ? "on, good" : "on, FAILED";
}

QStringList HealthText(const TMPUHealthInfo& info) {
  QStringList lines;
  lines << "Power supplies";
  // kSupplyNames needs an entry for every PSU_Info slot, because both renderings index it by slot.
  for (std::size_t n = 0; n < info.PSU_Info.size(); ++n) {
    const TMPUPowerSupplyInfo& s = info.PSU_Info[n];
    QString line = "  " + Utf8(kSupplyNames[n]).leftJustified(10);
    // An absent supply gets only "absent"; its rail and environment fields are not read.
    if (!s.Present()) {
      lines << line + "absent";
      continue;
    }
    QStringList items;
    for (std::size_t r = 0; r < kSupplyRails.size(); ++r) items << Utf8(kSupplyRails[r].Caption) + " " + RailState(s, r);
    for (std::size_t o = 0; o < kSupplyOutputs.size(); ++o)
      items << Utf8(kSupplyOutputs[o].Caption) + (OutputGood(s, o) ? " good" : " FAILED");
    if (s.HasEnvironment()) items << Utf8(FormatTenthsCelsius(s.Temperature)) << Utf8(FormatTenthsPercent(s.Humidity));
    lines << line + items.join(", ");
  }
  lines << "Host board";
  lines << Row("+12V In", Utf8(FormatMillivolts(info.Host_VDD120)));
  lines << Row("+5V Supply", Utf8(FormatMillivolts(info.Host_VDD50)));
  lines << Row("+3V3 Supply", Utf8(FormatMillivolts(info.Host_VDD33)));
  lines << Row("Temperature", Utf8(FormatTenthsCelsius(info.Host_Temp)));
  lines << Row("GPIO Supply", Utf8(SupplyStateText(info.Host_GPIO_Ok)));
  lines << Row("Console 1 Supply", Utf8(SupplyStateText(info.FCS1_Pwr_Status)));
  lines << Row("Console 2 Supply", Utf8(SupplyStateText(info.FCS2_Pwr_Status)));
  lines << "USB audio module";
  // A nonzero module id counts as the module being present, and its readings are shown only then.
  if (info.XMOS_ModId != 0) {
    lines << Row("+1V8 Supply", Utf8(FormatMillivolts(info.XMOS_VDD18)));
    lines << Row("+1V Supply", Utf8(FormatMillivolts(info.XMOS_VDD10)));
    lines << Row("Status", Utf8(XmosRunStatusText(info.XMOS_RunStatus)));
  } else {
    lines << Row("Status", "not present");
  }
  lines << "Audio board";
  if (info.AB_Present != 0) {
    lines << Row("Status", Utf8(AudioBoardRunStatusText(info.AB_RunStatus)));
    // Supply bits are listed only while the board reports kAudioBoardRunning. Items with
    // GoodWhenSet read good or FAILED, and the others read fitted or open.
    if (info.AB_RunStatus == kAudioBoardRunning) {
      QStringList items;
      for (const AudioBoardSupplyItem& item : kAudioBoardSupplies) {
        const bool good = AudioBoardSupplyGood(item, info.AB_PSUStatus);
        items << Utf8(item.Caption) + (item.GoodWhenSet ? (good ? " good" : " FAILED") : (good ? " fitted" : " open"));
      }
      lines << "  " + items.join(", ");
    }
  } else {
    lines << Row("Status", "not present");
  }
  lines << "Self tests";
  for (std::size_t bit = 0; bit < kSelfTestCaptions.size(); ++bit) {
    // The bit at kSelfTestNotFitted is never reported. Example: Host_TestFailures 0b101 marks bits
    // 0 and 2 FAILED, unless one of them is that skipped bit.
    if (static_cast<int>(bit) == kSelfTestNotFitted) continue;
    const bool failed = (info.Host_TestFailures >> bit & 1u) != 0;
    lines << Row(Utf8(kSelfTestCaptions[bit]), failed ? "FAILED" : "passed");
  }
  lines << "Environment";
  lines << Row("Temperature", Utf8(EnvStatusText(info.TemperatureStatus)));
  lines << Row("Humidity", Utf8(EnvStatusText(info.HumidityStatus)));
  return lines;
}

QJsonObject HealthJson(const TMPUHealthInfo& info) {
  QJsonArray supplies;
  for (std::size_t n = 0; n < info.PSU_Info.size(); ++n) {
    const TMPUPowerSupplyInfo& s = info.PSU_Info[n];
    QJsonObject o{{"name", Utf8(kSupplyNames[n])}, {"present", s.Present()}};
    if (s.Present()) {
      QJsonArray rails;
      for (std::size_t r = 0; r < kSupplyRails.size(); ++r)
        rails.append(QJsonObject{{"name", Utf8(kSupplyRails[r].Caption)}, {"on", RailOn(s, r)}, {"good", RailGood(s, r)}});
      for (std::size_t out = 0; out < kSupplyOutputs.size(); ++out)
        rails.append(QJsonObject{{"name", Utf8(kSupplyOutputs[out].Caption)}, {"good", OutputGood(s, out)}});
      o.insert("rails", rails);
      if (s.HasEnvironment()) {
        // Tenths of a degree or a percent become whole units: 253 gives 25.3.
        o.insert("temperature_c", s.Temperature / 10.0);
        o.insert("humidity_pct", s.Humidity / 10.0);
      }
    }
    supplies.append(o);
  }
  // Millivolts become volts (12050 gives 12.05), and tenths of a degree become degrees.
  QJsonObject host{{"vdd_12v_in_v", info.Host_VDD120 / 1000.0},
                   {"vdd_5v_v", info.Host_VDD50 / 1000.0},
                   {"vdd_3v3_v", info.Host_VDD33 / 1000.0},
                   {"temperature_c", info.Host_Temp / 10.0},
                   {"gpio_supply", Utf8(SupplyStateText(info.Host_GPIO_Ok))},
                   {"console1_supply", Utf8(SupplyStateText(info.FCS1_Pwr_Status))},
                   {"console2_supply", Utf8(SupplyStateText(info.FCS2_Pwr_Status))}};
  QJsonObject usbAudio{{"present", info.XMOS_ModId != 0}};
  if (info.XMOS_ModId != 0) {
    usbAudio.insert("vdd_1v8_v", info.XMOS_VDD18 / 1000.0);
    usbAudio.insert("vdd_1v_v", info.XMOS_VDD10 / 1000.0);
    usbAudio.insert("status", Utf8(XmosRunStatusText(info.XMOS_RunStatus)));
  }
  QJsonObject audio{{"present", info.AB_Present != 0}};
  if (info.AB_Present != 0) {
    audio.insert("status", Utf8(AudioBoardRunStatusText(info.AB_RunStatus)));
    if (info.AB_RunStatus == kAudioBoardRunning) {
      QJsonObject supplyBits;
      for (const AudioBoardSupplyItem& item : kAudioBoardSupplies)
        supplyBits.insert(Utf8(item.Caption), AudioBoardSupplyGood(item, info.AB_PSUStatus));
      audio.insert("supplies_good", supplyBits);
    }
  }
  QJsonArray tests;
  for (std::size_t bit = 0; bit < kSelfTestCaptions.size(); ++bit) {
    if (static_cast<int>(bit) == kSelfTestNotFitted) continue;
    tests.append(QJsonObject{{"bit", static_cast<int>(bit)},
                             {"name", Utf8(kSelfTestCaptions[bit])},
                             {"passed", (info.Host_TestFailures >> bit & 1u) == 0}});
  }
  // Both the per-bit list, which leaves out the not-fitted bit, and the raw failure mask with
  // every bit are given.
  return QJsonObject{{"power_supplies", supplies},
                     {"host", host},
                     {"usb_audio_module", usbAudio},
                     {"audio_board", audio},
                     {"self_tests", tests},
                     {"self_test_failures", static_cast<qint64>(info.Host_TestFailures)},
                     {"temperature_status", Utf8(EnvStatusText(info.TemperatureStatus))},
                     {"humidity_status", Utf8(EnvStatusText(info.HumidityStatus))}};
}

}  // namespace mpu::cli
