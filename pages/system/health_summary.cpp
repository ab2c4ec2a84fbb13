/*
 * Builds the environment and power summaries sent to IPC clients from a unit health report, the
 * two environment states and the readings currently shown. HealthSummaryOf runs
 * SummarizeEnvironment, which sets the environment status and lists one phrase per known state. It
 * then runs SummarizePower, which checks the first two supply entries and adds an item for each
 * failing rail. HealthHintText turns each list into one delimited, trimmed and length-capped hint.
 * ReadingsAfter is separate: it decides which temperature and humidity texts a later summary
 * should name.
 */
#include "pages/system/health_summary.h"

#include <algorithm>

#include "protocol/formats.h"
#include "protocol/health_items.h"

namespace mpu::pages {

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Bit 0 is the least significant: Bit(0b100, 2) is true.
bool Bit(std::uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

// Blanks and control characters at either end go.
QString TrimControls(const QString& s) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && s[begin].unicode() <= u' ') ++begin;
  while (end > begin && s[end - 1].unicode() <= u' ') --end;
  // Every UTF-16 unit at or below U+0020 counts, so tabs and newlines go too; begin never passes
  // end, so an all-blank string gives an empty result.
  return s.mid(begin, end - begin);
}

// The environment part: the worse of the two states, and what each says.
void SummarizeEnvironment(THealthSummary& s, const THealthReadings& readings, std::uint8_t TemperatureStatus,
                          std::uint8_t HumidityStatus) {
  QStringList environment;
  // States 0 and 1 both count as normal; an unlisted state leaves the status and the list
  // untouched.
  switch (TemperatureStatus) {
    case 0:
    case 1:
      s.EnvironmentStatus = 0;
      environment << " Temperature: " + readings.Temperature;
      break;
    case 2:
      s.EnvironmentStatus = 1;
      environment << " High mixer temperture: " + readings.Temperature;
      break;
    case 3:
      s.EnvironmentStatus = 3;
      environment << " Mixer overheating: " + readings.Temperature;
      break;
    default: break;
  }
  // Humidity runs second and only raises the level: state 2 lifts a 0 to 1 but leaves a 3 alone,
  // while state 3 sets 3 regardless. Temperature 2 with humidity 2 gives status 1 and two items.
  switch (HumidityStatus) {
    case 0:
    case 1: environment << " humidity: " + readings.Humidity; break;
    case 2:
      if (s.EnvironmentStatus == 0) s.EnvironmentStatus = 1;
      environment << " High mixer humidity: " + readings.Humidity;
      break;
    case 3:
      s.EnvironmentStatus = 3;
      environment << " Mixer humidiy too high! - shut down system ";
      break;
    default: break;
  }
  // Each item starts with a blank, so HealthHintText quotes it; the trim then drops the blank
  // opening the whole text.
  s.EnvironmentHint = HealthHintText(environment);
}

// The power part: supplies 1 and 2 feed the mixer; a failed +24V input
// hides the rails behind it, and a rail switched off is no failure.
void SummarizePower(THealthSummary& s, const TMPUHealthInfo& info, bool connected) {
  QStringList power;
  for (std::size_t n = 0; n < 2; ++n) {
    const TMPUPowerSupplyInfo& supply = info.PSU_Info[n];
    // While disconnected nothing is listed, so PowerStatus stays 0 and the hint is empty.
    if (!connected || !supply.Present()) continue;
    auto switchedOn = [&](std::size_t rail) { return Bit(supply.RailSwitches, static_cast<int>(kSupplyRails[rail].Rail)); };
    auto good = [&](std::size_t rail) { return (supply.RailHealth & kSupplyRails[rail].GoodBit) != 0; };
    // Rail 0 is the main +24V input; a supply with it switched off contributes nothing.
    if (!switchedOn(0)) continue;
    const QString psu = QString("PSU%1").arg(n + 1);
    // A failed main input is the only item for that supply; its other rails are not checked.
    if (!good(0)) {
      power << " " + psu + " main +24V Error ";
      s.PowerStatus = 2;
      continue;
    }
    // Each failing rail adds its own item, and PowerStatus is only ever raised to 2, never
    // lowered.
    auto add = [&](bool error, const char* what) {
      if (!error) return;
      power << " " + psu + " " + what + " Error ";
      s.PowerStatus = 2;
    };
    add(switchedOn(1) && !good(1), "+12V");
    add(switchedOn(2) && !good(2), "-12V");
    add(switchedOn(3) && !good(3), "+3v3");
    // +48V is tested from the health word alone, without a switch check.
    add((supply.RailHealth & kSupplyOutputs[1].GoodBit) == 0, "+48V");
  }
  s.PowerHint = HealthHintText(power);
}

}  // namespace

QString HealthHintText(const QStringList& items, int maxChars) {
  constexpr QChar kQuote = u' ';
  constexpr QChar kDelimiter = u'|';
  QString joined;
  // A list of one empty item gives two blanks, which the trim below turns into an empty hint; an
  // empty list is empty as well.
  if (items.size() == 1 && items.front().isEmpty()) {
    joined = QString(2, kQuote);
  } else {
    for (qsizetype i = 0; i < items.size(); ++i) {
      const QString& item = items[i];
      // Example: " humidity: 40 %" holds blanks, so it becomes "   humidity:  40  %  " with its
      // blanks doubled and one added at each end; "ok" is joined as is.
      const bool quote =
          std::any_of(item.begin(), item.end(), [&](QChar c) { return c.unicode() <= u' ' || c == kDelimiter; });
      if (i > 0) joined += kDelimiter;
      if (quote) {
        QString inner = item;
        inner.replace(kQuote, QString(2, kQuote));
        joined += kQuote + inner + kQuote;
      } else {
        joined += item;
      }
    }
  }
  QString text = TrimControls(joined);
  if (maxChars < 0) maxChars = 0;
  // A negative maxChars clamps to 0 and yields empty text. When the cut would fall after a high
  // surrogate it steps back one unit, so a pair starting at index 255 with maxChars 256 yields 255
  // units.
  if (text.size() > maxChars) {
    qsizetype cut = maxChars;
    if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
  }
  return text;
}

THealthReadings ReadingsAfter(const THealthReadings& shown, const TMPUHealthInfo& info, bool connected) {
  const TMPUPowerSupplyInfo& internal = info.PSU_Info[0];
  // Default readings are "-" for both values.
  if (!connected || !internal.Present()) return THealthReadings{};
  if (!internal.HasEnvironment()) return shown;
  // The sensor values arrive in tenths and are formatted into display text.
  return {Text(FormatTenthsCelsius(internal.Temperature)), Text(FormatTenthsPercent(internal.Humidity))};
}

THealthSummary HealthSummaryOf(const TMPUHealthInfo& info, bool connected, const THealthReadings& readings,
                               std::uint8_t TemperatureStatus, std::uint8_t HumidityStatus) {
  THealthSummary s;
  // Only power looks at `connected`; the two parts write separate fields, so their order does not
  // matter.
  SummarizeEnvironment(s, readings, TemperatureStatus, HumidityStatus);
  SummarizePower(s, info, connected);
  return s;
}

}  // namespace mpu::pages
