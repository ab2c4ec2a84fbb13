#include "cli/frame_text.h"

#include <QJsonArray>

#include <algorithm>
#include <functional>
#include <type_traits>

#include "protocol/mixer_records.h"
#include "protocol/opcodes.h"
#include "protocol/source_records.h"
#include "protocol/system_records.h"

namespace mpu::cli {
namespace {

// A byte array that holds text: printable bytes up to a NUL, zeros after.
template <std::size_t N>
std::optional<QString> AsText(const std::array<std::uint8_t, N>& bytes) {
  std::size_t len = 0;
  while (len < N && bytes[len] != 0) {
    if (bytes[len] < 0x20 || bytes[len] == 0x7F) return std::nullopt;
    ++len;
  }
  if (len == 0) return std::nullopt;
  for (std::size_t i = len; i < N; ++i)
    if (bytes[i] != 0) return std::nullopt;
  return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(len));
}

// Builds the JSON value of a field of any wire kind.
struct JsonField {
  template <class T>
  static QJsonValue Of(const T& field) {
    if constexpr (std::is_same_v<T, bool>) {
      return field;
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<qint64>(field);
    } else if constexpr (wire::Record<T>) {
      QJsonObject o;
      T::fields(Collector{o}, field);
      return o;
    } else {
      if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>)
        if (const auto text = AsText(field)) return *text;
      QJsonArray a;
      for (const auto& e : field) a.append(Of(e));
      return a;
    }
  }

  struct Collector {
    QJsonObject& Target;
    template <class T>
    void operator()(std::size_t, const char* name, const T& field) const {
      Target.insert(QString::fromLatin1(name), Of(field));
    }
  };
};

// Flattens a field into "name=value" items; nested records as name.field,
// arrays as [a, b, ...].
struct TextField {
  QStringList& Items;
  QString Prefix;

  template <class T>
  static QString Value(const T& field) {
    if constexpr (std::is_same_v<T, bool>) {
      return field ? "1" : "0";
    } else if constexpr (std::is_integral_v<T>) {
      return QString::number(static_cast<qint64>(field));
    } else if constexpr (wire::Record<T>) {
      QStringList inner;
      T::fields(TextField{inner, {}}, field);
      return "{" + inner.join(", ") + "}";
    } else {
      if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>)
        if (const auto text = AsText(field)) return "\"" + *text + "\"";
      QStringList parts;
      for (const auto& e : field) parts << Value(e);
      return "[" + parts.join(", ") + "]";
    }
  }

  template <class T>
  void operator()(std::size_t, const char* name, const T& field) const {
    Items << Prefix + QString::fromLatin1(name) + "=" + Value(field);
  }
};

struct Decoded {
  QString Record;
  QJsonObject Json;
  QStringList Text;
};

template <class R>
Decoded Decode(const char* name, wire::Bytes payload) {
  // Bytes past the payload read as zero, as the unit fills its records.
  std::array<std::uint8_t, R::kSize> bytes{};
  std::copy_n(payload.begin(), std::min(payload.size(), bytes.size()), bytes.begin());
  const R record = *wire::Decode<R>(bytes);
  Decoded d;
  d.Record = name;
  R::fields(JsonField::Collector{d.Json}, record);
  R::fields(TextField{d.Text, {}}, record);
  return d;
}

std::optional<Decoded> DecodeAnswer(std::uint8_t opcode, wire::Bytes p) {
#define MPU_RECORD(R) return Decode<R>(#R, p)
  switch (opcode) {
    case MPU_OP_INSRC_SYSTEM_GAIN:
    case MPU_OP_INSRC_CALIBRATION:
    case MPU_OP_OUTSRC_GAIN:
    case MPU_OP_OUTSRC_CALIBRATION: MPU_RECORD(TMPUSourceSystemGainMessage);
    case MPU_OP_INSRC_CHANNEL_MODE: MPU_RECORD(TMPUInSourceModeMessage);
    case MPU_OP_INSRC_PHANTOM:
    case MPU_OP_INSRC_LOCATION:
    case MPU_OP_INSRC_ON:
    case MPU_OP_INSRC_CONTROL_OPTIONS:
    case MPU_OP_INSRC_INDICATOR:
    case MPU_OP_INSRC_SOURCE_MODE:
    case MPU_OP_OUTSRC_FORMAT_OPTIONS: MPU_RECORD(TMPUSourceControlMessage);
    case MPU_OP_INSRC_FILTER: MPU_RECORD(TMPUInSourceFilterParamsMessage);
    case MPU_OP_INSRC_ROUTING_TRIGGER: MPU_RECORD(TMPUInSourceRoutingTriggerMessage);
    case MPU_OP_INSRC_FADER:
    case MPU_OP_INSRC_GAIN_TRIM:
    case MPU_OP_INSRC_PAN: MPU_RECORD(TMPUInSourceGainMessage);
    case MPU_OP_INSRC_AUX_SEND: MPU_RECORD(TMPUInSourceAuxSendMessage);
    case MPU_OP_INSRC_ROUTING_MASK: MPU_RECORD(TMPUInSourceBusRoutingMessage);
    case MPU_OP_INSRC_LIMITER:
    case MPU_OP_MIXBUS_LIMITER: MPU_RECORD(TMPULimiterParamsMessage);
    case MPU_OP_INSRC_COMPRESSOR: MPU_RECORD(TMPUCompressorParamsMessage);
    case MPU_OP_INSRC_VIRTUAL_CONTROL: MPU_RECORD(TMPUInSourceVControlMessage);
    case MPU_OP_INSRC_STANDARD_PARAMS: MPU_RECORD(TMPUInsourceStandardParamsMessage);
    case MPU_OP_INSRC_PROCESSING_PARAMS: MPU_RECORD(TMPUInsourceProcessingParamsMessage);
    case MPU_OP_INSRC_STRIP_ID: MPU_RECORD(TMPUInSourceStripChangeMessage);
    case MPU_OP_OUTSRC_SEND_SOURCE: MPU_RECORD(TMPUSendSourceMessage);
    case MPU_OP_OUTSRC_STANDARD_PARAMS: MPU_RECORD(TMPUOutsourceStandardParamsMessage);
    case MPU_OP_TALKBACK_CONFIG: MPU_RECORD(TMPUTalkbackConfigMessage);
    case MPU_OP_OTB_CONTROL: MPU_RECORD(TMPUOTBControlMessage);
    case MPU_OP_MONITOR_TB_CONFIG: MPU_RECORD(TMPUMonitorTBConfigMessage);
    case MPU_OP_MONITOR_VOLUME_ADJUST: MPU_RECORD(TMPUMonitorGainMessage);
    case MPU_OP_MONITOR_SEND_SOURCE:
    case MPU_OP_MONITOR_GRCU_GROUP:
    case MPU_OP_CR_MONITOR_APF:
    case MPU_OP_CR_MONITOR_SPLIT:
    case MPU_OP_CR_MONITOR_PREVIEW: MPU_RECORD(TMPUMonitorControlMessage);
    case MPU_OP_CR_MONITOR_SELECT:
    case MPU_OP_CR_PRESET_SOURCE: MPU_RECORD(TMPUCRMonitorPresetMessage);
    case MPU_OP_MIXBUS_CONFIG: MPU_RECORD(TMPUMixBusConfigMessage);
    case MPU_OP_MIXBUS_PARAMS: MPU_RECORD(TMPUMixBusParamsMessage);
    case MPU_OP_STRIP_EDIT_KEY:
    case MPU_OP_STRIP_EDIT_MODE:
    case MPU_OP_STRIP_ASSIGN_SOURCE: MPU_RECORD(TMPUStripControlMessage);
    case MPU_OP_STRIP_PARAMS: MPU_RECORD(TMPUStripParamsMessage);
    case MPU_OP_MCS_KEY: MPU_RECORD(TMPUTallyControlMessage);
    case MPU_OP_MIXER_STATS: MPU_RECORD(TMPUMixerStatsMessage);
    case MPU_OP_MONITOR_PARAMS: MPU_RECORD(TMPUMonitorParamsMessage);
    case MPU_OP_MIXER_SETTINGS: MPU_RECORD(TMPUMixerSettingsMessage);
    case MPU_OP_GPI_CONFIG: MPU_RECORD(TMPUGPInputConfigMessage);
    case MPU_OP_GPO_CONFIG: MPU_RECORD(TMPUGPOutputConfigMessage);
    case MPU_OP_SOFTFUNC_IN_STATUS:
    case MPU_OP_SOFTFUNC_OUT_STATUS: MPU_RECORD(TMPUSoftFunctionControlMessage);
    case MPU_OP_FIRMWARE_INFO: MPU_RECORD(TMPUFirmwareInfoMsg);
    case MPU_OP_HEALTH_INFO: MPU_RECORD(TMPUHealthInfo);
    case MPU_OP_SESSION: MPU_RECORD(TMPUSessionMessage);
    case MPU_OP_MARKER: MPU_RECORD(TMPUMarkerMessage);
    case MPU_OP_CONFIG_STORE: MPU_RECORD(TMPUConfigStoreMessage);
    case MPU_OP_MASS_UPDATE: MPU_RECORD(TMPUMassUpdateMessage);
    case MPU_OP_CONSOLE_LIST: MPU_RECORD(TMPUConsoleListMessage);
    case MPU_OP_CONSOLE_BRIGHTNESS: MPU_RECORD(TMPUConsoleBrightnessMessage);
    case MPU_OP_FIRMWARE_UPLOAD:
    case MPU_OP_FIRMWARE_DOWNLOAD: MPU_RECORD(TMPUFirmwareXferInfo);
    case MPU_OP_FIRMWARE_PROGRAM: MPU_RECORD(TMPUFirmwareProgInfo);
    case MPU_OP_BOARD_TAG_READ: MPU_RECORD(TMPUBoardTagMessage);
    case MPU_OP_AB_DIRECT_READ: MPU_RECORD(TMPUABDirectMessage);
    default: return std::nullopt;
  }
#undef MPU_RECORD
}

// The payload bytes the header announces, at most those the frame holds.
wire::Bytes AnnouncedPayload(const TMPUResponseMsg& frame) {
  const auto payload = frame.Payload();
  return wire::Bytes(payload.data(), std::min<std::size_t>(frame.PayloadLen(), payload.size()));
}

QString Hex(wire::Bytes bytes) {
  QString s;
  for (std::uint8_t b : bytes) s += QStringLiteral("%1 ").arg(b, 2, 16, QChar(u'0'));
  return s.trimmed();
}

QString OpcodeName(std::uint8_t opcode) {
  const std::string_view n = ReportOpcodeName(opcode);
  return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

}  // namespace

QJsonObject FrameJson(const TMPUResponseMsg& frame) {
  const wire::Bytes payload = AnnouncedPayload(frame);
  QJsonObject o{{"opcode", frame.Opcode()},
                {"name", OpcodeName(frame.Opcode())},
                {"revision", frame.Revision()},
                {"payload_len", frame.PayloadLen()},
                {"payload", Hex(payload)}};
  if (const auto d = DecodeAnswer(frame.Opcode(), payload)) {
    o.insert("record", d->Record);
    o.insert("fields", d->Json);
  }
  return o;
}

QString FrameText(const TMPUResponseMsg& frame) {
  const wire::Bytes payload = AnnouncedPayload(frame);
  QString s = QStringLiteral("0x%1 %2 rev %3, %4 bytes")
                  .arg(frame.Opcode(), 2, 16, QChar(u'0'))
                  .arg(OpcodeName(frame.Opcode()))
                  .arg(frame.Revision())
                  .arg(frame.PayloadLen());
  if (const auto d = DecodeAnswer(frame.Opcode(), payload)) return s + ": " + d->Text.join(" ");
  return payload.empty() ? s : s + ": " + Hex(payload);
}

}  // namespace mpu::cli
