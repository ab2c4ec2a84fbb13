// Writes the fuzz targets' seed corpora: for each target a few inputs in
// its input format that reach its main paths (handshake, every request,
// transfers, sessions, long messages, the integer spellings). Run by hand
// when an input format changes:  build/fuzz/fuzz_seed_writer fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/capture_fixture.h"
#include "capture/pcapng.h"
#include "fixtures/mpu_answers.h"
#include "protocol/data_packets.h"
#include "protocol/frames.h"
#include "protocol/opcodes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace mpu;

// Creates the directory if needed and truncates any existing file, so running the writer again
// replaces each seed with exactly these bytes.
void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Returns a buffer of exactly size bytes: the frame's bytes up to min(size, Frame::kSize), then
// zeros. A frame longer than size is cut and a shorter one is zero-padded. With size 128 and a
// 64-byte frame, the seed holds 64 frame bytes and 64 zeros.
template <class Frame>
Bytes FirstBytes(const Frame& frame, std::size_t size) {
  Bytes p(size, 0);
  std::copy_n(frame.Bytes().begin(), std::min(size, Frame::kSize), p.begin());
  return p;
}

// Starts from the fixture's firmware-info answer, raises the count to 3 and fills the third entry,
// so the handshake lists three firmwares.
TMPUFirmwareInfoMsg Handshake() {
  TMPUFirmwareInfoMsg info = test::FirmwareInfoAnswer();
  info.FirmwareCount = 3;
  info.Firmwares[2] = {65, 1, 5, 0, 1, {}};
  return info;
}

// BlockSize 256 and BlockCount 3 are fixed for every caller, which is why BlockPacket carries 256
// data bytes and the transfer seeds send or answer three blocks.
TMPUFirmwareXferInfo Xfer(std::uint8_t firmware, std::uint8_t source, std::uint8_t sub, std::uint32_t block = 0,
                          std::uint8_t error = 0) {
  TMPUFirmwareXferInfo i;
  i.ErrorId = error;
  i.FirmwareId = firmware;
  i.SourceId = source;
  i.SubRequest = sub;
  i.BlockSize = 256;
  i.BlockCount = 3;
  i.BlockId = block;
  return i;
}

// Encodes a next-block header and 256 data bytes into a 320-byte packet. Every data byte is block
// + 1 (block 0 carries 1s, block 2 carries 3s), so each block's contents differ. The encoder's
// result is not checked here.
Bytes BlockPacket(std::uint8_t firmware, std::uint8_t source, std::uint32_t block) {
  Bytes p(320, 0);
  EncodeFirmwareDataPacket(p, Xfer(firmware, source, MPU_FW_SUB_NEXT_BLOCK, block), Bytes(256, static_cast<std::uint8_t>(block + 1)));
  return p;
}

// Meter i holds -(i % 100) as a byte: i = 0 gives 0, i = 1 gives 255, i = 99 gives 157 and i = 100
// gives 0 again. The block is encoded into a size-byte packet; MeterPacket(4, 0) encodes an empty
// block.
Bytes MeterPacket(std::size_t size, std::size_t meters) {
  Bytes p(size, 0);
  Bytes block(meters);
  for (std::size_t i = 0; i < meters; ++i) block[i] = static_cast<std::uint8_t>(-static_cast<int>(i % 100));
  EncodeMeteringPacket(p, block);
  return p;
}

// ----- mpu_frames: [16-bit length][bytes] ...
Bytes LengthPrefixed(const std::vector<Bytes>& packets) {
  Bytes out;
  for (const Bytes& p : packets) {
    out.push_back(static_cast<std::uint8_t>(p.size()));
    out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
    Append(out, p);
  }
  return out;
}

void FramesSeeds(const fs::path& dir) {
  // Every response frame is padded or cut to 128 bytes, the same size the other seed sets use.
  auto frame = [](auto opcode, const auto& record) { return FirstBytes(TMPUResponseMsg::Make(opcode, record), 128); };
  TMPUConsoleListMessage consoles;
  consoles.ConsoleCount = 2;
  consoles.MaxConsoles = 4;
  TMPUBoardTagMessage tag;
  std::memcpy(tag.SerialNo.data(), "SN-1", 4);
  // One answer of each system kind the frames target interprets further: firmware info, health,
  // console list, board tag, session and a firmware transfer start.
  Write(dir, "system-answers", LengthPrefixed({frame(MPU_OP_FIRMWARE_INFO, Handshake()),
                                               frame(MPU_OP_HEALTH_INFO, TMPUHealthInfo{}),
                                               frame(MPU_OP_CONSOLE_LIST, consoles), frame(MPU_OP_BOARD_TAG_READ, tag),
                                               frame(MPU_OP_SESSION, TMPUSessionMessage{1, 42}),
                                               frame(MPU_OP_FIRMWARE_UPLOAD, Xfer(17, 0, MPU_FW_SUB_START))}));
  Write(dir, "mixer-reports",
        LengthPrefixed({frame(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 1}),
                        frame(MPU_OP_INSRC_FADER, TMPUInSourceGainMessage{3, -10, 0}),
                        frame(MPU_OP_STRIP_PARAMS, TMPUStripParamsMessage{}),
                        frame(MPU_OP_MARKER, TMPUMarkerMessage{600, 1, 2})}));
  // Full, partial and empty metering packets, then firmware blocks for two different firmware and
  // source pairs.
  Write(dir, "data-packets", LengthPrefixed({MeterPacket(320, 256), MeterPacket(320, 24), MeterPacket(4, 0),
                                             BlockPacket(17, 0, 0), BlockPacket(33, 128, 2)}));
  // These copies are altered after encoding, so their headers disagree with their contents and the
  // decoders' bounds checks are exercised.
  Bytes overlong = BlockPacket(17, 0, 1);
  overlong[14] = 0xFF;  // BlockSize beyond the packet
  Bytes lying = MeterPacket(64, 10);
  lying[2] = 0xFF;  // announces more meters than the packet holds
  // Besides the two altered packets, the short and filler packets test decoding of inputs too
  // small or too uniform to be a valid frame.
  Write(dir, "malformed", LengthPrefixed({overlong, lying, Bytes{0x55}, Bytes{0xAA, 1, 0}, Bytes(3, 0xC1), Bytes(600, 0xFF)}));
}

// ----- unit_commands: step bytes (see unit_commands_fuzz.cpp)
constexpr std::uint8_t kControl = 0x00, kData = 0x01, kEvent = 0x02, kHandshake = 0x03, kWait = 0xF0;

// The payload is copied from byte 4, after the four bytes the command header takes, and is limited
// to 124 bytes so the command stays 128 bytes long. Any longer payload is cut.
Bytes Command(std::uint8_t opcode, const Bytes& payload = {}) {
  TMPUCommandMsg msg;
  msg.Prepare(opcode);
  Bytes p = FirstBytes(msg, 128);
  std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 124), p.begin() + 4);
  return p;
}

// Serializes a record through a command with opcode 0 and keeps the R::kSize bytes after the
// 4-byte header. Command can then place those bytes back at offset 4 under any opcode. A record
// must be at most 124 bytes to survive Command whole.
template <class R>
Bytes Payload(const R& record) {
  Bytes b(R::kSize);
  TMPUCommandMsg msg = TMPUCommandMsg::Make(0, record);
  std::copy_n(msg.Bytes().begin() + 4, R::kSize, b.begin());
  return b;
}

void UnitSeeds(const fs::path& dir) {
  // Every unit seed begins with a handshake step. Each request that follows is a kControl byte and
  // then a 128-byte command.
  Bytes requests{kHandshake};
  for (const OpcodeInfo& op : OpcodeCatalogue()) {
    // Each request the host sends gets the same four payload bytes, except config store and
    // console list write. Config store is sent on its own at the end of the session seed.
    if (!SentByHost(op.Dir) || op.Number == MPU_OP_CONFIG_STORE || op.Number == MPU_OP_CONSOLE_LIST_WRITE) continue;
    requests.push_back(kControl);
    Append(requests, Command(op.Number, Bytes{1, 0, 1, 0}));
  }
  Write(dir, "every-request", requests);

  Bytes session{kHandshake, kControl};
  Append(session, Command(MPU_OP_SESSION, Payload(TMPUSessionMessage{1, 77})));
  session.push_back(kControl);
  Append(session, Command(MPU_OP_MASS_UPDATE, Payload(TMPUMassUpdateMessage{1, 1})));
  session.push_back(kControl);
  Append(session, Command(MPU_OP_INSRC_ON, Payload(TMPUSourceControlMessage{2, 1})));
  // The comma operator makes each iteration push two things: a kControl step byte with the kWait
  // bits set, then a health request.
  for (int i = 0; i < 6; ++i) session.push_back(kWait | kControl), Append(session, Command(MPU_OP_HEALTH_INFO));
  session.push_back(kControl);
  Append(session, Command(MPU_OP_CONFIG_STORE, Payload(TMPUConfigStoreMessage{2, 0})));  // default, reboot
  // A second handshake after the config store lets the target run the handshake again after that
  // request.
  session.push_back(kHandshake);
  Write(dir, "session-lease-reboot", session);

  Bytes download{kHandshake, kControl};
  Append(download, Command(MPU_OP_FIRMWARE_DOWNLOAD, Payload(TMPUFirmwareXferRequest{33, 128, MPU_FW_SUB_START, 0})));
  // Three data steps for blocks 0 to 2 match the BlockCount of 3 that Xfer sets. They are sent
  // between the download's start and finish.
  for (std::uint32_t b = 0; b < 3; ++b) download.push_back(kData), Append(download, BlockPacket(33, 128, b));
  download.push_back(kControl);
  Append(download, Command(MPU_OP_FIRMWARE_DOWNLOAD, Payload(TMPUFirmwareXferRequest{33, 128, MPU_FW_SUB_FINISH, 0})));
  download.push_back(kControl);
  Append(download, Command(MPU_OP_FIRMWARE_PROGRAM, Payload(TMPUFirmwareProgRequest{33, 128, MPU_FW_SUB_START, {}, 0})));
  // Each of the four event steps has the kWait bits set and carries three bytes.
  for (int i = 0; i < 4; ++i) download.push_back(kWait | kEvent), Append(download, Bytes{6, 0, 0});
  Write(dir, "download-and-program", download);

  Bytes upload{kHandshake, kControl};
  // The upload starts, asks for three more blocks and then aborts without a finish.
  Append(upload, Command(MPU_OP_FIRMWARE_UPLOAD, Payload(TMPUFirmwareXferRequest{17, 0, MPU_FW_SUB_START, 1})));
  for (int i = 0; i < 3; ++i) {
    upload.push_back(kControl);
    Append(upload, Command(MPU_OP_FIRMWARE_UPLOAD, Payload(TMPUFirmwareXferRequest{17, 0, MPU_FW_SUB_NEXT_BLOCK, 1})));
  }
  upload.push_back(kControl);
  Append(upload, Command(MPU_OP_FIRMWARE_UPLOAD, Payload(TMPUFirmwareXferRequest{17, 0, MPU_FW_SUB_ABORT, 0})));
  Write(dir, "upload-then-abort", upload);

  // Hand-written step bytes. They include kind bytes with extra bits set above the kinds (kControl
  // | 0x0C, kData | 0x0C) and a kWait step on a data kind.
  Write(dir, "events-and-odd-sizes", Bytes{kHandshake, kEvent, 0, 4, 1, kEvent, 1, 2, 0, kEvent, 3, 36, 0, 0xF6,
                                           kEvent, 5, 0xE4, 2, 0x92, kControl | 0x0C, 7, 1, 2, 3, kData | 0x0C, 200,
                                           kWait | kData, kEvent, 7, 0, 0});
}

// ----- device_routing: see device_routing_fuzz.cpp
constexpr std::uint8_t kPush = 0x00, kPushData = 0x01, kRequest = 0x02, kSettle = 0x03;

void DeviceSeeds(const fs::path& dir) {
  // Every answer step is a kPush byte and then a 128-byte response frame.
  auto answer = [](auto opcode, const auto& record) {
    Bytes step{kPush};
    Append(step, FirstBytes(TMPUResponseMsg::Make(opcode, record), 128));
    return step;
  };
  TMPUConsoleListMessage consoles;
  consoles.ConsoleCount = 2;
  consoles.MaxConsoles = 4;
  consoles.StripCount = 24;
  // Every device seed begins with two bytes before its steps; this one uses zeros.
  Bytes routing{0, 0};
  for (const Bytes& step :
       {answer(MPU_OP_INSRC_ON, TMPUSourceControlMessage{3, 1}), answer(MPU_OP_HEALTH_INFO, TMPUHealthInfo{}),
        answer(MPU_OP_CONFIG_STORE, TMPUConfigStoreMessage{0, 0x0203}), answer(MPU_OP_CONSOLE_LIST, consoles),
        answer(MPU_OP_CONSOLE_BRIGHTNESS, TMPUConsoleBrightnessMessage{1, 5}),
        answer(MPU_OP_MASS_UPDATE, TMPUMassUpdateMessage{1, 0}), answer(MPU_OP_FIRMWARE_INFO, Handshake())})
    Append(routing, step);
  // After the pushed answers comes a full metering packet as a data step, then one settle.
  routing.push_back(kPushData);
  Append(routing, MeterPacket(320, 256));
  routing.push_back(kSettle);
  Write(dir, "routing", routing);

  // The request step's bytes 17 and 0 are the same firmware and source ids that the following
  // transfer answers carry.
  Bytes upload{0, 0, kRequest, 0, 17, 0};
  Append(upload, answer(MPU_OP_FIRMWARE_UPLOAD, Xfer(17, 0, MPU_FW_SUB_START)));
  upload.push_back(kSettle);
  // Each block is pushed as a data step and followed by a settle before the next one.
  for (std::uint32_t b = 0; b < 3; ++b) upload.push_back(kPushData), Append(upload, BlockPacket(17, 0, b)), upload.push_back(kSettle);
  Append(upload, answer(MPU_OP_FIRMWARE_UPLOAD, Xfer(17, 0, MPU_FW_SUB_FINISH)));
  Write(dir, "upload", upload);

  Bytes download{0, 0, kRequest, 1, 33, 128, 0xE8, 0x03};  // a 1,000-byte image follows
  // The image bytes are i mod 256, so the pattern repeats every 256 bytes.
  for (int i = 0; i < 1000; ++i) download.push_back(static_cast<std::uint8_t>(i));
  TMPUFirmwareXferInfo start = Xfer(33, 128, MPU_FW_SUB_START);
  // The start answer announces 100 blocks, far more than the next-block answers that follow.
  start.BlockCount = 100;
  Append(download, answer(MPU_OP_FIRMWARE_DOWNLOAD, start));
  for (int i = 0; i < 4; ++i) Append(download, answer(MPU_OP_FIRMWARE_DOWNLOAD, Xfer(33, 128, MPU_FW_SUB_NEXT_BLOCK)));
  // A repeat-block answer sits between next-block answers, before the finish.
  Append(download, answer(MPU_OP_FIRMWARE_DOWNLOAD, Xfer(33, 128, MPU_FW_SUB_REPEAT_BLOCK)));
  Append(download, answer(MPU_OP_FIRMWARE_DOWNLOAD, Xfer(33, 128, MPU_FW_SUB_NEXT_BLOCK)));
  Append(download, answer(MPU_OP_FIRMWARE_DOWNLOAD, Xfer(33, 128, MPU_FW_SUB_FINISH)));
  // After a settle, a new request uses the ids 33 and 128 that the program answers below carry.
  Append(download, Bytes{kSettle, kRequest, 6, 33, 128});
  // The program answers run start, erase, progress and finish, and their last field goes 0, 0, 1,
  // 2.
  Append(download, answer(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, 33, 128, MPU_FW_SUB_START, 2, 0}));
  Append(download, answer(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, 33, 128, MPU_FW_SUB_ERASE, 2, 0}));
  Append(download, answer(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, 33, 128, MPU_FW_SUB_PROGRESS, 2, 1}));
  Append(download, answer(MPU_OP_FIRMWARE_PROGRAM, TMPUFirmwareProgInfo{0, 33, 128, MPU_FW_SUB_FINISH, 2, 2}));
  Write(dir, "download-and-program", download);

  // Re-entering handlers: aborts in progress, a throwing session handler,
  // a disconnect from a source report; then a reconnect.
  Bytes reentry{0, 0x1F, kRequest, 4, 7, 0};
  // Two session answers that differ only in their first field, followed by requests and answers
  // that interleave with them.
  Append(reentry, answer(MPU_OP_SESSION, TMPUSessionMessage{1, 7}));
  Append(reentry, answer(MPU_OP_SESSION, TMPUSessionMessage{0, 7}));
  Append(reentry, Bytes{kSettle, kRequest, 0, 17, 0});
  Append(reentry, answer(MPU_OP_FIRMWARE_UPLOAD, Xfer(17, 0, MPU_FW_SUB_START)));
  Append(reentry, Bytes{kSettle, kRequest, 9, 0, 0});
  Append(reentry, answer(MPU_OP_INSRC_ON, TMPUSourceControlMessage{1, 1}));
  reentry.push_back(kSettle);
  Write(dir, "reentering-handlers", reentry);

  // Raw step bytes, not built from any helper.
  Write(dir, "odd-packet-sizes", Bytes{200, 64, 3, 6, 2, 0, 0x04, 10, 1, 2, 0x05, 80, 0xAA, 1, 0, 0x03});
}

// ----- ipc_messages: kind bytes (see ipc_messages_fuzz.cpp)
void IpcSeeds(const fs::path& dir) {
  // Kind 3 is a plain message (3 % 4 == 3). Kind 7 is also a message but has bit 4 set, so the
  // target writes a frame header into it. Then comes the 16-bit little-endian length, then length
  // bytes of i * 13 cut to a byte. A frame header is only written when the message is at least 32
  // bytes long.
  auto message = [](std::uint16_t length, bool frame) {
    Bytes b{static_cast<std::uint8_t>(frame ? 7 : 3), static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    for (std::uint16_t i = 0; i < length; ++i) b.push_back(static_cast<std::uint8_t>(i * 13));
    return b;
  };
  // With 96 framed bytes, PayloadLen is 64. At exactly 32 bytes it is 0. The 20-byte message is
  // unframed and delivered as it is.
  Bytes single = message(96, true);
  Append(single, message(32, true));
  Append(single, message(20, false));
  Write(dir, "single-messages", single);

  // Start marker, two 4,000-byte chunks, end marker: the server should deliver a single 8,000-byte
  // message. Chunks stay under the target's 4,200-byte limit.
  Bytes longMessage{0};
  Append(longMessage, message(4000, false));
  Append(longMessage, message(4000, false));
  longMessage.push_back(1);
  Write(dir, "long-message", longMessage);

  // Trace: the end does nothing and the start opens a collection that takes the 100-byte chunk.
  // The unknown command drops it, so the 50-byte message is delivered alone. The second of two
  // starts reopens the collection, and the 10-byte chunk is delivered by the end marker the target
  // always appends.
  Bytes broken{1, 0};  // an end without a start, then a start
  Append(broken, message(100, true));
  Append(broken, Bytes{2, 'X', 'Y', 'Z', 'W'});  // an unknown command drops it
  Append(broken, message(50, false));
  Append(broken, Bytes{0, 0});
  Append(broken, message(10, false));
  Write(dir, "markers-out-of-order", broken);
}

// ----- ipc_dispatch: a setup byte, then steps (see ipc_dispatch_fuzz.cpp)
void IpcDispatchSeeds(const fs::path& dir) {
  // Indices into the fuzz target's request table.
  enum : std::uint8_t {
    // Indices missing from this list are not used by these seeds.
    LogOn = 0, LogOff = 1, Metering = 2, MenuKeys = 3, PreviewKeys = 4, Health = 5, OnAirStatus = 8, StripId = 9,
    Preview = 10, Tally = 11, LiveLog = 12, Dtx = 13, RecordPreset = 14, Alias = 15, Delay = 16, Acquire = 17,
    On = 18, Pfl = 19, Fader = 20, Trim = 21, Pan = 22, LoadPreset = 23, MonitorSend = 27, ChannelMenu = 28,
    EnterMenu = 29, ExitMenu = 30, Procedure = 31
  };
  // A request step is the slot byte, the table index, the field count and each field as four
  // little-endian bytes. For example, request(0, MenuKeys, {2, 0}) gives 0, 3, 2, then 2, 0, 0, 0,
  // 0, 0, 0, 0.
  auto request = [](int slot, std::uint8_t index, std::vector<std::uint32_t> fields) {
    Bytes b{static_cast<std::uint8_t>(slot), index, static_cast<std::uint8_t>(fields.size())};
    for (const std::uint32_t f : fields)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
    return b;
  };
  // A report step starts at 3 + slot, and its payload is padded or cut to exactly 8 bytes. With
  // slots 0 to 2, steps 0–2 are requests, 3–5 are reports, 6–8 are reconnects and 9 is time.
  auto report = [](int slot, std::uint8_t index, Bytes payload) {
    Bytes b{static_cast<std::uint8_t>(3 + slot), index};
    payload.resize(8, 0);
    Append(b, payload);
    return b;
  };
  auto reconnect = [](int slot) { return Bytes{static_cast<std::uint8_t>(6 + slot)}; };
  const Bytes time{9};
  // Client type, app handle, broadcast id.
  auto logOn = [&](int slot, std::uint32_t type, std::uint32_t broadcast) {
    // The last three log-on fields are the same in every seed here.
    return request(slot, LogOn, {type, 0, broadcast, 256, 4096, 0});
  };
  // All 32 bits set, the unsigned spelling of -1.
  const std::uint32_t minus = 0xFFFFFFFFu;

  // The same registry script is written once with setup byte 0 and once with 1.
  for (const std::uint8_t setup : {0, 1}) {
    Bytes registry{setup};
    Append(registry, logOn(0, 1, 1));
    Append(registry, logOn(1, 1, 1));  // taken
    Append(registry, logOn(1, 2, 1));
    Append(registry, logOn(2, 7, 3));  // refused
    Append(registry, request(0, MenuKeys, {2, 0}));
    Append(registry, request(1, MenuKeys, {1, 4711}));
    Append(registry, request(0, MenuKeys, {0, 0}));
    Append(registry, request(1, PreviewKeys, {2, 0}));
    Append(registry, request(0, Metering, {1, 4712}));
    Append(registry, request(1, Health, {2, 0}));
    Append(registry, request(0, Acquire, {37, 4}));
    Append(registry, request(1, Acquire, {37, 2}));  // in use
    Append(registry, request(0, Acquire, {43, 0}));
    Append(registry, request(1, Acquire, {21, 4}));
    Append(registry, request(1, Tally, {5, 1}));
    Append(registry, request(1, Tally, {2, 2}));
    Append(registry, report(1, 7, Bytes{5, 1}));  // a preview key
    Append(registry, time);
    Append(registry, request(1, LogOff, {}));
    Append(registry, reconnect(0));
    Append(registry, logOn(0, 1, 1));
    Write(dir, setup ? "registry-open" : "registry-closed", registry);
  }

  Bytes controls{1};
  Append(controls, logOn(0, 2, 2));
  // Five controls × six values gives 30 requests on source 21. 0xFFFF7FFF and 65541 (0x10005) both
  // need more than 16 bits.
  for (const std::uint8_t index : {On, Pfl, Fader, Trim, Pan})
    for (const std::uint32_t value : {0u, 1u, minus, 0xFFFF7FFFu, 65541u, 300u})
      Append(controls, request(0, index, {21, value}));
  Append(controls, request(0, Fader, {0x100 + 21, 5}));  // a source id above 255
  Append(controls, request(0, StripId, {62}));
  Append(controls, request(0, StripId, {63}));
  Append(controls, request(0, Preview, {0, 1}));
  Append(controls, request(0, OnAirStatus, {}));
  Append(controls, request(0, MonitorSend, {5, 130}));
  Append(controls, request(0, MonitorSend, {9, 130}));
  Append(controls, request(0, Delay, {3, 1}));
  Append(controls, request(0, LiveLog, {0, 1}));
  Append(controls, request(0, Dtx, {0, 1}));
  Append(controls, request(2, Fader, {21, 3}));  // not logged on
  Write(dir, "input-controls", controls);

  Bytes presets{1};
  Append(presets, logOn(0, 1, 1));
  Append(presets, logOn(1, 3, 1));
  Append(presets, request(0, RecordPreset, {20, 5, 1}));
  Append(presets, report(0, 10, Bytes{0, 2, 0, 0, 0, 0, 0, 0}));  // the unit's echo
  Append(presets, request(0, RecordPreset, {18, 144, 1}));
  Append(presets, request(0, RecordPreset, {18, 20, 1}));
  Append(presets, request(0, RecordPreset, {15, 1, 1}));
  Append(presets, request(1, RecordPreset, {18, 0, 0}));
  Append(presets, request(0, Alias, {1, 'G', 'u', 'e'}));
  Append(presets, request(0, EnterMenu, {1, 1, 4}));
  Append(presets, request(0, ExitMenu, {2, 3, 4}));
  Append(presets, request(0, ChannelMenu, {3, 1, 4, 0}));
  Append(presets, request(0, Procedure, {3, 1, 0, 0, 0}));
  Append(presets, request(0, LoadPreset, {}));
  Append(presets, reconnect(0));
  Append(presets, time);
  Write(dir, "record-presets-and-menus", presets);

  // The setup byte 3 makes this seed's steps run with the host's handlers throwing.
  Bytes throwing{3};  // the host's handlers throw
  Append(throwing, logOn(0, 1, 1));
  Append(throwing, request(0, MenuKeys, {2, 0}));
  Append(throwing, request(0, RecordPreset, {20, 5, 1}));
  Append(throwing, request(0, Alias, {1, 'A'}));
  Append(throwing, request(0, EnterMenu, {1, 1, 4}));
  Append(throwing, request(0, Dtx, {0, 1}));
  Append(throwing, Bytes{0x84, LogOn, 2, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF});  // slot 0, a PayloadLen past the frame
  Write(dir, "host-throws", throwing);
}

// ----- hex_parsing: the first byte picks UTF-8 (even) or ISO 8859-1 (odd)
void HexSeeds(const fs::path& dir) {
  // Each text becomes a file behind a 0 byte, which is even, so all of them are read as UTF-8.
  const char* texts[] = {"0",          "-1",        "$FF",         "0x7fffffff", "  12  ",   "$FFFFFFFF",
                         "-$80000000", "0x",        "+",           "4294967296", "2147483648", "-2147483648",
                         "$g",         "\xEF\xBC\x91\xEF\xBC\x92", "0X1f", "\t$00000001\n"};
  int n = 0;
  for (const char* text : texts) {
    // The leading zero byte is the selector; the text follows with no terminator. Files are named
    // text-0 to text-15.
    Bytes b(1 + std::strlen(text), 0);
    std::memcpy(b.data() + 1, text, b.size() - 1);
    Write(dir, "text-" + std::to_string(n++), b);
  }
  // The odd first byte selects ISO 8859-1. The 0xA0 bytes are not valid UTF-8 on their own.
  Write(dir, "latin1", Bytes{1, 0xA0, '$', 'a', 'B', 0xA0});
}

// ----- pcapng_reader: a capture file.
void CaptureSeeds(const fs::path& dir) {
  namespace cap = mpu::capture;
  // Times are microsecond offsets t from a fixed base. UrbLength always equals the data size, and
  // bus and device are the same for every packet.
  auto packet = [](char event, std::uint8_t ep, const Bytes& data, std::int64_t t, std::int32_t status = 0) {
    cap::UsbPacket p;
    p.TimeUs = 1700000000000000 + t;
    p.Event = event;
    p.Endpoint = ep;
    p.Bus = 1;
    p.Device = 5;
    p.Status = status;
    p.UrbLength = static_cast<std::uint32_t>(data.size());
    p.Data = data;
    return cap::TPcapngWriter::PacketBlock(p);
  };
  std::string tool = cap::TPcapngWriter::FileHeader();
  // Submissions ('S') are marked in progress and completions ('C') arrive on the endpoints with
  // the high bit set. The last completion has no data and a negative status.
  tool += packet('S', 0x01, FirstBytes(TMPUCommandMsg::Make(MPU_OP_FIRMWARE_INFO), 128), 0, cap::kStatusInProgress);
  tool += packet('C', 0x81, FirstBytes(TMPUResponseMsg::Make(MPU_OP_FIRMWARE_INFO, Handshake()), 128), 300);
  tool += packet('S', 0x01, FirstBytes(TMPUCommandMsg::Make(MPU_OP_HOST_READY), 128), 900, cap::kStatusInProgress);
  tool += packet('C', 0x82, MeterPacket(320, 256), 1200);
  tool += packet('S', 0x02, BlockPacket(33, 128, 1), 1500, cap::kStatusInProgress);
  tool += packet('C', 0x01, {}, 1600, -110);
  Write(dir, "tool-capture", Bytes(tool.begin(), tool.end()));
  // Dropping the last 50 bytes ends the file partway through its final block, so the reader must
  // stop there.
  Write(dir, "cut-inside-a-block", Bytes(tool.begin(), tool.end() - 50));

  // A big-endian section with three interfaces. Interfaces 0 and 2 carry USB packets and interface
  // 1 carries non-USB data.
  mpu::capture::test::Pcapng usbmon(/*big=*/true);
  usbmon.Section().Interface(220, 9).Interface(1).Interface(189);
  mpu::capture::test::Usbmon u;
  u.Data = FirstBytes(TMPUResponseMsg::Make(MPU_OP_FIRMWARE_INFO, Handshake()), 128);
  usbmon.Usb(0, 1700000000000000000ull, u);
  // The same record is reused as a submission that has no data but a Length of 128.
  u.Event = 'S';
  u.Data = {};
  u.Length = 128;
  usbmon.Usb(0, 1700000000000001000ull, u);
  // A non-USB packet and an 8-byte block of type 4, both of which the reader has to handle without
  // yielding USB data.
  usbmon.Packet(1, 7, Bytes(60, 0xEE)).Block(4, Bytes(8, 0));
  // The last packet uses the 48-byte header form on interface 2 and carries a 60-meter packet.
  u.Header48 = true;
  u.Event = 'C';
  u.Endpoint = 0x82;
  u.Data = MeterPacket(64, 60);
  usbmon.Usb(2, 99, u);
  Write(dir, "usbmon-big-endian", usbmon.Get());

  mpu::capture::test::Bytes pcap;
  // The classic pcap global header: magic, version 2.4, zone and accuracy fields of 0, snapshot
  // length, then link type.
  pcap.U32(0xA1B2C3D4).U16(2).U16(4).U32(0).U32(0).U32(262144).U32(220);
  mpu::capture::test::Usbmon c;
  c.Data = FirstBytes(TMPUResponseMsg::Make(MPU_OP_HEALTH_INFO, TMPUHealthInfo{}), 128);
  const Bytes record = mpu::capture::test::UsbmonPacket(c, false);
  // Record header: seconds, 5 microseconds, then the captured and original lengths, both the
  // record's size.
  pcap.U32(1700000000).U32(5).U32(static_cast<std::uint32_t>(record.size())).U32(static_cast<std::uint32_t>(record.size()));
  pcap.Raw(record);
  Write(dir, "pcap-classic", pcap.Get());
}

}  // namespace

// Exits with 2 unless exactly one corpus root is given. Each target's seeds go into a subdirectory
// named after it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_ROOT (fuzz/corpus)\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  FramesSeeds(root / "mpu_frames");
  UnitSeeds(root / "unit_commands");
  DeviceSeeds(root / "device_routing");
  IpcSeeds(root / "ipc_messages");
  IpcDispatchSeeds(root / "ipc_dispatch");
  HexSeeds(root / "hex_parsing");
  CaptureSeeds(root / "pcapng_reader");
  return 0;
}
