// The device information text of a unit, from its list entry and what the
// open device told.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "device/unit_description.h"

namespace mpu::test {
namespace {

// DescribeUnit opens and closes its text with this line.
const QString kFrame = "--------------------- [DEVICE INFO] ---------------------------------";

// Each field holds a distinct value, so every expected line can be traced to its field. Connected
// alone picks the status line.
usb::DeviceListEntry Entry(bool connected) {
  usb::DeviceListEntry e;
  e.VendorId = 0x1209;
  e.ProductId = 0x2002;
  e.InstanceId = "2-1.4";
  e.DeviceId = "usb:v1209p2002d0100";
  e.Manufacturer = "Maker";
  e.Description = "MPU";
  e.SerialNumber = "MPU-0042";
  e.Service = "usbfs";
  e.SymbolicLink = "/dev/bus/usb/002/007";
  e.DevicePath = "/sys/bus/usb/devices/2-1.4";
  e.BusNumber = 2;
  e.DeviceAddress = 7;
  e.Connected = connected;
  return e;
}

// The lines after the entry's own: from "Connection Status" on.
QStringList Tail(const QStringList& lines) {
  // This is the first line that is a "Connection Status" line. Without one, Tail returns an empty
  // list.
  const qsizetype at = lines.indexOf(QRegularExpression("^Connection Status: .*"));
  return at < 0 ? QStringList{} : lines.mid(at);
}

// Without a probe, the text holds only the entry's lines. DeviceId is printed under a second
// "Instance ID" label, and Driver ID and the two GUID lines carry no entry value.
TEST(UnitDescription, EntryLinesBetweenFrames) {
  const QStringList lines = DescribeUnit(Entry(false), nullptr);
  const QStringList expected = {
      kFrame,
      "Vendor ID: 0x1209",
      "Product ID: 0x2002",
      "Instance ID: 2-1.4",
      "Driver ID: 0",
      "Device Interface GUID: ",
      "Instance ID: usb:v1209p2002d0100",
      "ClassGUID: ",
      "Manufacturer: Maker",
      "Device Desc: MPU",
      "Device SN: MPU-0042",
      "Service: usbfs",
      "Symbolic Link: /dev/bus/usb/002/007",
      "Device Path: /sys/bus/usb/devices/2-1.4",
      "Bus Number: 2",
      "Device Address: 7",
      "Connection Status: DISCONNECTED",
      kFrame,
  };
  EXPECT_EQ(lines, expected);
}

TEST(UnitDescription, ADisconnectedEntryIgnoresTheProbeAndAnUnopenedOneHasNone) {
  TUnitProbe probe;
  probe.Speed = usb::kSpeedHigh;
  probe.AlternateSettings = {{usb::PipeInfo{usb::PipeType::Bulk, 0x01, 512, 0}}};
  // A disconnected entry prints no probe lines even when a probe with speed and pipes is given.
  EXPECT_EQ(Tail(DescribeUnit(Entry(false), &probe)), (QStringList{"Connection Status: DISCONNECTED", kFrame}));
  EXPECT_EQ(Tail(DescribeUnit(Entry(true), nullptr)), (QStringList{"Connection Status: Connected", kFrame}));
}

// Codes 1 to 3 print a speed line and map to a speed. Codes 4 and 0, and no code at all, print no
// speed line and give dsUnknown.
TEST(UnitDescription, SpeedLineAndComponentSpeedOfEveryCode) {
  struct Case {
    std::optional<std::uint8_t> code;
    const char* line;  // null: no speed line
    TMPUDeviceSpeed speed;
  };
  const Case cases[] = {
      {1, "Connection Speed: Low (1.5Mbit/sec)", dsLow},
      {2, "Connection Speed: Full(12Mbit/sec)", dsFull},
      {3, "Connection Speed: High(480Mbit/sec)", dsHigh},
      {4, nullptr, dsUnknown},  // super speed has no line of its own
      {0, nullptr, dsUnknown},
      {std::nullopt, nullptr, dsUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code ? int{*c.code} : -1);
    TUnitProbe probe;
    probe.Speed = c.code;
    QStringList expected = {"Connection Status: Connected"};
    if (c.line) expected << c.line;
    // The " " line follows in every case, even when there is no speed line.
    expected << " " << kFrame;
    EXPECT_EQ(Tail(DescribeUnit(Entry(true), &probe)), expected);
    EXPECT_EQ(DeviceSpeedOf(c.code), c.speed);
  }
}

// Settings are numbered by their position, and an empty setting prints only its header. PipeId
// 0x81 and 0x82 have the high bit set and show as "In EP". Unknown type 7 prints an empty name,
// and each type shows as two hex digits.
TEST(UnitDescription, PipesOfEveryAlternateSetting) {
  TUnitProbe probe;
  probe.Speed = usb::kSpeedFull;
  probe.AlternateSettings = {
      {usb::PipeInfo{usb::PipeType::Bulk, 0x01, 64, 0}, usb::PipeInfo{usb::PipeType::Interrupt, 0x81, 8, 4}},
      {},
      {usb::PipeInfo{usb::PipeType::Isochronous, 0x82, 1023, 1},
       usb::PipeInfo{static_cast<usb::PipeType>(7), 0x02, 16, 0}},
  };
  const QStringList expected = {
      "Connection Status: Connected",
      "Connection Speed: Full(12Mbit/sec)",
      " ",
      "Alternate Setting: 0",
      "  --> PipeId=0x01 (Out EP), PipeType=0x02 (Bulk,), Interval=0, MaximumPacketSize=64",
      "  --> PipeId=0x81 (In EP), PipeType=0x03 (Interrupt), Interval=4, MaximumPacketSize=8",
      "Alternate Setting: 1",
      "Alternate Setting: 2",
      "  --> PipeId=0x82 (In EP), PipeType=0x01 (Isochronous), Interval=1, MaximumPacketSize=1023",
      "  --> PipeId=0x02 (Out EP), PipeType=0x07 (), Interval=0, MaximumPacketSize=16",
      kFrame,
  };
  EXPECT_EQ(Tail(DescribeUnit(Entry(true), &probe)), expected);
}

}  // namespace
}  // namespace mpu::test
