// Unit profiles from JSON files, and the choice of `--simulator=NAME|FILE`
// that both programs share. A file starts from a named profile ("base",
// default "default") and changes what it names; anything it does not know,
// or a value out of range, refuses the whole file with a message that says
// where. Reading the file is bounded (kMaxProfileFileBytes).
//
// {
//   "name": "lab-unit", "summary": "...", "base": "slow",
//   "serial": "MPU-LAB-0002",
//   "packet_page_size": 64, "control_pages": 2, "data_pages": 7, "aux_pages": 2,
//   "data_packet_size": 448,                        (instead of data_pages)
//   "report_revision": 2, "report_revisions": {"MPU_OP_MIXER_SETTINGS": 3, "0xC3": 1},
//   "firmware": [{"id": 1, "version": "1.41.7"}, {"id": 65, "device": 1, "version": "1.9.0"}],
//   "board_tags": [{"board": 0, "device": 0, "serial": "...", "revision": "C2", "batch": "...",
//                   "manufacturer": "...", "quality": "...", "time": "2023-04-12T10:31:05"}],
//   "consoles": {"max_consoles": 8, "max_strips": 32, "count": 3, "strip_count": 24,
//                "list": [{"strips": 16, "location": "CR1", "interface": "serial", "port": 1,
//                          "type": "fendral", "brightness": 5}]},
//   "answer_latency_ms": 20, "program_erase_ms": 500, "program_block_ms": 2,
//   "metering_interval_ms": 40, "session_lease_ms": 60000, "mass_update_lease_ms": 5000,
//   "reboot_delay_ms": 500, "seed": 7
// }
#pragma once

#include <QString>

#include <optional>

#include "simulator/unit_profile.h"

namespace mpu::sim {

inline constexpr qint64 kMaxProfileFileBytes = 64 * 1024;

// The profile in a JSON document; `sourceName` names it in messages and is
// its name when the document gives none.
std::optional<UnitProfile> ParseProfileJson(const QByteArray& json, const QString& sourceName,
                                            QString& error);
// The profile in a file.
std::optional<UnitProfile> LoadProfileFile(const QString& path, QString& error);
// A named profile, else a profile file of that path.
std::optional<UnitProfile> ResolveProfile(const QString& nameOrFile, QString& error);

// One line per named profile, "NAME  SUMMARY" (for --list-profiles).
QStringList ProfileLines();
// A short text for --help: the names and that a file may be given.
QString ProfileHelpText();

}  // namespace mpu::sim
