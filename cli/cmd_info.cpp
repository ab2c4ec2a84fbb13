// list and info.
#include <QJsonArray>

#include "cli/commands.h"
#include "cli/unit_link.h"
#include "cli/unit_names.h"
#include "device/device_texts.h"
#include "protocol/formats.h"
#include "protocol/id_tables.h"

namespace mpu::cli {
namespace {

// Zero-pads to four lowercase hex digits: 26 gives "0x001a"; the list text drops the "0x".
QString Hex4(int v) { return QStringLiteral("0x%1").arg(v, 4, 16, QChar(u'0')); }

struct SpeedName {
  const char* Name;
  const char* Rate;
};

// A missing code counts as 0, and codes above 4 are also "unknown"; both have an empty rate, which
// the text output leaves out.
SpeedName SpeedOf(std::optional<std::uint8_t> code) {
  switch (code.value_or(0)) {
    case 1: return {"low", "1.5 Mbit/s"};
    case 2: return {"full", "12 Mbit/s"};
    case 3: return {"high", "480 Mbit/s"};
    case 4: return {"super", "5 Gbit/s or more"};
    default: return {"unknown", ""};
  }
}

}  // namespace

// Lists the USB devices whose vendor and product IDs are the unit's defaults, narrowed by
// --serial/--device. It prints one text line per match, or a single JSON object after the loop.
int RunList(TCommandContext& ctx) {
  const std::shared_ptr<usb::UsbDriver> driver = ctx.Env.MakeDriver(ctx.Simulator);
  // Without a driver, version 1 is passed for the missing-library message.
  if (!driver || !driver->Loaded())
    return ctx.Fail(kExitFailed, DeviceErrorText(MPU_ERR_LIBRARY_MISSING, driver ? driver->ExpectedMajorVersion() : 1));
  const auto list = driver->ListDevices();
  if (!list) return ctx.Fail(kExitFailed, DeviceErrorText(MPU_ERR_DEVICE_LIST, driver->ExpectedMajorVersion()));

  QJsonArray units;
  int found = 0;
  // Collects every unit before the selector filter, so a failed match can report that units exist
  // but none matched.
  std::vector<usb::DeviceListEntry> present;
  for (const usb::DeviceListEntry& e : *list) {
    if (e.VendorId != TAldraneMPU::kDefaultVendorId || e.ProductId != TAldraneMPU::kDefaultProductId) continue;
    present.push_back(e);
    if (!ctx.Selector.Matches(e)) continue;  // --serial, --device
    ++found;
    const SpeedName speed = SpeedOf(e.Speed);
    if (ctx.Json) {
      units.append(QJsonObject{{"vendor_id", Hex4(e.VendorId)},
                               {"product_id", Hex4(e.ProductId)},
                               {"bus_path", Utf8(e.InstanceId)},
                               {"bus", e.BusNumber},
                               {"address", e.DeviceAddress},
                               {"device_node", Utf8(e.SymbolicLink)},
                               {"serial", Utf8(e.SerialNumber)},
                               {"speed", speed.Name},
                               {"manufacturer", Utf8(e.Manufacturer)},
                               {"description", Utf8(e.Description)},
                               {"connected", e.Connected}});
    } else {
      // Shows a missing serial as "-", adds the rate only when it is known, and trims so that an
      // empty manufacturer or description leaves no stray space.
      ctx.Line(QStringLiteral("%1:%2  bus path %3 (bus %4, address %5)  serial %6  %7 speed%8  %9")
                   .arg(Hex4(e.VendorId).mid(2), Hex4(e.ProductId).mid(2), Utf8(e.InstanceId))
                   .arg(e.BusNumber)
                   .arg(e.DeviceAddress)
                   .arg(e.SerialNumber.empty() ? QStringLiteral("-") : Utf8(e.SerialNumber), speed.Name,
                        *speed.Rate ? QStringLiteral(" (%1)").arg(speed.Rate) : QString(),
                        (Utf8(e.Manufacturer) + " " + Utf8(e.Description)).trimmed()));
    }
  }
  // Units are present but the selector rejected all of them, so the message is built from the
  // units that were seen.
  if (found == 0 && !present.empty())
    return ctx.Fail(kExitNoUnit, QString::fromStdString(NoMatchingUnitText(ctx.Selector, present)));
  // No unit of this product was on the bus at all.
  if (found == 0)
    return ctx.Fail(kExitNoUnit, DeviceErrorText(MPU_ERR_NOT_PRESENT, driver->ExpectedMajorVersion()));
  if (ctx.Json) ctx.PrintJson(QJsonObject{{"command", "list"}, {"units", units}});
  return kExitOk;
}

// Connects, waits until the answers requested at connection time are in, then reports the
// handshake, firmware, device, configuration version and consoles, either as one JSON object or as
// text sections.
int RunInfo(TCommandContext& ctx) {
  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();
  // The configuration version and the console list were asked for at the
  // connection; the marker's echo says both answers are in.
  QString message;
  if (const WaitResult r = link->Sync(); r != WaitResult::Done)
    return ctx.Fail(link->WaitFailure(r, "the configuration and console list", message), message);

  const TMPUFirmwareInfoMsg& hs = mpu.FirmwareInfoMsg();
  QJsonArray firmware;
  QStringList firmwareLines;
  // Firmware entries are read by index; an ID that FindFirmwareKind does not know is shown as
  // "Unknown firmware".
  for (std::uint32_t i = 0; i < mpu.FirmwareCount(); ++i) {
    const TMPUFirmwareInfo f = mpu.FirmwareInfo(i);
    const FirmwareKind* kind = FindFirmwareKind(f.FirmwareId);
    const QString name = kind ? Utf8(std::string(kind->Name)) : QStringLiteral("Unknown firmware");
    const QString version = QString::fromStdString(FormatFirmwareVersion(f));
    firmware.append(QJsonObject{{"id", f.FirmwareId}, {"name", name}, {"device", f.DeviceId}, {"version", version}});
    QString what = name;
    // Console firmware also names its console, numbered from 1 as DeviceId + 1.
    if (f.FirmwareId == static_cast<std::uint8_t>(FirmwareId::Console)) what += QStringLiteral(" (console %1)").arg(f.DeviceId + 1);
    // Pads the ID to 3 characters on the right edge and left-aligns the name in 34, so the
    // versions line up.
    firmwareLines << QStringLiteral("  %1  %2  %3").arg(f.FirmwareId, 3).arg(what, -34).arg(version);
  }

  const char* speeds[] = {"unknown", "low", "full", "high", "super"};
  // Any speed value above dsSuper prints as "unknown".
  const char* speed = mpu.DeviceSpeed() <= dsSuper ? speeds[mpu.DeviceSpeed()] : "unknown";
  QJsonArray consoles;
  QStringList consoleLines;
  // Consoles are numbered from 1 in both outputs.
  for (int i = 0; i < mpu.ConsoleCount(); ++i) {
    const TMPUConsole* c = mpu.Consoles(i);
    consoles.append(QJsonObject{{"number", i + 1},
                                {"type", ConsoleTypeName(c->ConsoleType())},
                                {"interface", InterfaceName(c->InterfaceType())},
                                {"port", static_cast<int>(c->PortNo())},
                                {"location", LocationName(c->Location())},
                                {"strips", static_cast<int>(c->StripCount())},
                                {"brightness", static_cast<int>(c->Brightness())}});
    consoleLines << QStringLiteral("  %1  %2  %3 port %4  %5  %6 strips  brightness %7")
                        .arg(i + 1)
                        .arg(ConsoleTypeName(c->ConsoleType()), -8)
                        .arg(InterfaceName(c->InterfaceType()))
                        .arg(c->PortNo())
                        .arg(LocationName(c->Location()))
                        .arg(c->StripCount(), 2)
                        .arg(c->Brightness());
  }
  const QString config = QString::fromStdString(FormatConfigVersion(mpu.ConfigVersion()));

  // JSON output returns here, before any text is printed.
  if (ctx.Json) {
    QJsonObject handshake{{"signature_valid", hs.SignatureValid()},
                          {"packet_page_size", hs.PacketPageSize},
                          {"control_packet_size", static_cast<int>(mpu.ControlPacketSize())},
                          {"data_packet_size", static_cast<int>(mpu.DataPacketSize())},
                          {"aux_packet_size", static_cast<int>(mpu.AuxPacketSize())}};
    QJsonObject device{{"manufacturer", mpu.DeviceManufacturer()},
                       {"description", mpu.DeviceDescription()},
                       {"serial", mpu.DeviceSN()},
                       {"service", mpu.DeviceService()},
                       {"speed", speed},
                       {"usb_info", QJsonArray::fromStringList(mpu.DeviceInfoStrings())}};
    ctx.PrintJson(QJsonObject{{"command", "info"},
                              {"handshake", handshake},
                              {"firmware", firmware},
                              {"device", device},
                              {"config_version", config},
                              {"consoles", consoles},
                              {"console_max", mpu.ConsoleMaxCount()},
                              {"strips", mpu.StripCount()},
                              {"strips_max", mpu.StripMaxCount()}});
    return kExitOk;
  }
  ctx.Line("Handshake");
  ctx.Line(QStringLiteral("  signature     %1").arg(hs.SignatureValid() ? "valid" : "INVALID"));
  ctx.Line(QStringLiteral("  packet sizes  control %1 B, data %2 B, aux %3 B (page %4 B)")
               .arg(mpu.ControlPacketSize())
               .arg(mpu.DataPacketSize())
               .arg(mpu.AuxPacketSize())
               .arg(hs.PacketPageSize));
  ctx.Line("Firmware");
  for (const QString& l : firmwareLines) ctx.Line(l);
  ctx.Line("Device");
  ctx.Line("  manufacturer  " + mpu.DeviceManufacturer());
  ctx.Line("  description   " + mpu.DeviceDescription());
  ctx.Line("  serial        " + mpu.DeviceSN());
  ctx.Line(QStringLiteral("  speed         %1").arg(speed));
  // The text output keeps only the bus-location lines from the USB info strings, while JSON gets
  // every string.
  for (const QString& l : mpu.DeviceInfoStrings())
    if (l.startsWith("Instance ID:") || l.startsWith("Symbolic Link:") || l.startsWith("Bus Number:") ||
        l.startsWith("Device Address:"))
      ctx.Line("  " + l);
  ctx.Line("Configuration version  " + config);
  ctx.Line(QStringLiteral("Consoles  %1 of %2, strips %3 of %4")
               .arg(mpu.ConsoleCount())
               .arg(mpu.ConsoleMaxCount())
               .arg(mpu.StripCount())
               .arg(mpu.StripMaxCount()));
  for (const QString& l : consoleLines) ctx.Line(l);
  return kExitOk;
}

}  // namespace mpu::cli
