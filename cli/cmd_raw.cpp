// send, ab-read and ab-write.
#include <QJsonArray>

#include <vector>

#include "cli/commands.h"
#include "cli/frame_text.h"
#include "cli/unit_link.h"
#include "protocol/commands.h"
#include "protocol/opcodes.h"

namespace mpu::cli {
namespace {

// Two lowercase hex digits per byte, separated by spaces; trimmed() drops the trailing space. {1,
// 255} gives "01 ff", and no bytes give an empty string.
QString Hex(std::span<const std::uint8_t> bytes) {
  QString s;
  for (std::uint8_t b : bytes) s += QStringLiteral("%1 ").arg(b, 2, 16, QChar(u'0'));
  return s.trimmed();
}

// At least four hex digits after "0x": 10 gives "0x000a".
QString Hex4(unsigned v) { return QStringLiteral("0x%1").arg(v, 4, 16, QChar(u'0')); }

}  // namespace

// OPCODE comes first and the payload bytes follow. Every option is checked before the unit is
// opened, so a usage error never reaches the device.
int RunSend(TCommandContext& ctx) {
  const auto opcode = ParseNumber(ctx.Positional[0], 1, 255);
  if (!opcode) return ctx.Usage("OPCODE must be 1..255");
  std::vector<std::uint8_t> payload;
  for (std::size_t i = 1; i < ctx.Positional.size(); ++i) {
    // Signed bytes are accepted as well: -1 is stored as 0xFF and -128 as 0x80.
    const auto b = ParseNumber(ctx.Positional[i], -128, 255);
    if (!b) return ctx.Usage(QStringLiteral("'%1' is not a byte (-128..255)").arg(QString::fromStdString(ctx.Positional[i])));
    payload.push_back(static_cast<std::uint8_t>(*b));
  }
  std::optional<long long> expect;
  if (const auto v = ctx.Value("expect")) {
    expect = ParseNumber(*v, 0, 255);
    if (!expect) return ctx.Usage("--expect takes an opcode 0..255");
  }
  int timeout = 2000;
  if (const auto v = ctx.Value("timeout")) {
    const auto t = ParseNumber(*v, 1, 600000);
    if (!t) return ctx.Usage("--timeout takes 1..600000 milliseconds");
    timeout = static_cast<int>(*t);
  }
  // The revision comes from the opcode table, or is 1 for an opcode the table does not know;
  // --revision overrides both.
  const OpcodeInfo* info = FindCommandOpcode(static_cast<std::uint8_t>(*opcode));
  long long revision = info ? info->Revision : 1;
  if (const auto v = ctx.Value("revision")) {
    const auto r = ParseNumber(*v, 0, 255);
    if (!r) return ctx.Usage("--revision takes 0..255");
    revision = *r;
  }

  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  // The answers to what the connection asked for by itself come first.
  QString message;
  // The sync waits for the echo of a marker. Without it, late answers to the connection's own
  // requests would be collected as answers to this frame.
  if (const WaitResult r = link->Sync(); r != WaitResult::Done)
    return ctx.Fail(link->WaitFailure(r, "the answers of the connection", message), message);
  std::vector<TMPUResponseMsg> answers;
  bool sent = false;
  // A frame is kept only once `sent` is true and only if it is not a sync echo, so the markers
  // never show up among the answers.
  link->OnFrame = [&](const TMPUResponseMsg& frame) {
    if (sent && !link->IsSyncEcho(frame)) answers.push_back(frame);
  };

  TMPUCommandMsg msg;
  msg.SetOpcode(static_cast<std::uint8_t>(*opcode));
  msg.SetRevision(static_cast<std::uint8_t>(revision));
  msg.SetPayloadLen(static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), msg.Payload().begin());
  // Set before the send, so any frame delivered from that point on is kept.
  sent = true;
  // When the frame cannot be queued, the command ends with the device's last error text and does
  // not wait.
  if (!link->MPU().SendControlMessage(msg))
    return ctx.Fail(kExitFailed, "The frame could not be queued: " +
                                     DeviceErrorTextOf(link->MPU().LastError()));

  // With --expect the answer with that opcode ends the wait; else the echo
  // of a marker sent after the frame says that the unit has handled it.
  WaitResult r;
  // Every other answer collected during the wait is still listed, not only the one with the
  // expected opcode.
  if (expect) {
    r = link->Wait([&] {
      return std::any_of(answers.begin(), answers.end(),
                         [&](const TMPUResponseMsg& a) { return a.Opcode() == *expect; });
    }, timeout);
  } else {
    r = link->Sync(timeout);
  }

  const QString sentName = QString::fromLatin1(CommandOpcodeName(msg.Opcode()).data(),
                                               static_cast<qsizetype>(CommandOpcodeName(msg.Opcode()).size()));
  if (ctx.Json) {
    QJsonArray list;
    for (const TMPUResponseMsg& a : answers) list.append(FrameJson(a));
    ctx.PrintJson(QJsonObject{{"command", "send"},
                              {"sent", QJsonObject{{"opcode", msg.Opcode()},
                                                   {"name", sentName},
                                                   {"revision", msg.Revision()},
                                                   {"payload_len", msg.PayloadLen()},
                                                   {"payload", Hex(payload)}}},
                              {"answers", list},
                              {"complete", r == WaitResult::Done}});
  } else {
    // Prints one summary line, for example "sent 0x05 <name> rev 1, 2 bytes: 01 ff"; the payload
    // part is left out when there are no bytes.
    ctx.Line(QStringLiteral("sent 0x%1 %2 rev %3, %4 bytes%5")
                 .arg(msg.Opcode(), 2, 16, QChar(u'0'))
                 .arg(sentName)
                 .arg(msg.Revision())
                 .arg(payload.size())
                 .arg(payload.empty() ? QString() : ": " + Hex(payload)));
    for (const TMPUResponseMsg& a : answers) ctx.Line(FrameText(a));
    // "no answer" appears only when the wait ended normally with nothing collected. On a timeout,
    // the failure below reports it instead.
    if (answers.empty() && r == WaitResult::Done) ctx.Line("no answer");
  }
  // The answers are printed before this failure is returned, so whatever did arrive is shown next
  // to the error.
  if (r != WaitResult::Done)
    return ctx.Fail(link->WaitFailure(r, expect ? QStringLiteral("an answer with opcode 0x%1").arg(*expect, 2, 16, QChar(u'0'))
                                                : QStringLiteral("the echo of the frame's marker"),
                                      message),
                    message);
  return kExitOk;
}

namespace {

// ADDR and --multi-ham as the frame's address word (without the write bit).
std::optional<std::uint16_t> ABAddress(const TCommandContext& ctx) {
  // ADDR is limited by the address mask, and --multi-ham adds its flag bit. Both ab-read and
  // ab-write build the address here; only RunABWrite adds the write bit.
  const auto address = ParseNumber(ctx.Positional[0], 0, kABAddressMask);
  if (!address) return std::nullopt;
  return static_cast<std::uint16_t>(*address | (ctx.Has("multi-ham") ? kABMultiHAM : 0));
}

}  // namespace

int RunABRead(TCommandContext& ctx) {
  const auto address = ABAddress(ctx);
  if (!address) return ctx.Usage("ADDR must be 0..0x3FFF");
  const auto count = ParseNumber(ctx.Positional[1], 1, kABMaxCount);
  if (!count) return ctx.Usage("COUNT must be 1..32");
  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  TAldraneMPU& mpu = link->MPU();
  std::optional<TMPUABDirectMessage> answer;
  mpu.OnReceiveReadAudioBoardMessage = [&](TAldraneMPU&, const TMPUABDirectMessage& m) {
    // A reply is matched on its address and multi-ham bits only, so other flag bits in it are
    // ignored. Replies for other addresses are dropped, and a later match replaces an earlier one.
    if ((m.Address & (kABAddressMask | kABMultiHAM)) == *address) answer = m;
  };
  // The request returns nothing, so LastError is read right after it to learn whether the request
  // went out.
  mpu.RequestAudioBoardDirectRead(*address, static_cast<std::uint32_t>(*count));
  if (mpu.LastError() != 0) return ctx.Fail(kExitFailed, DeviceErrorTextOf(mpu.LastError()));
  QString message;
  if (const WaitResult r = link->Wait([&] { return answer.has_value(); }, TUnitLink::kAnswerTimeoutMs);
      r != WaitResult::Done)
    return ctx.Fail(link->WaitFailure(r, "the audio board's registers", message), message);

  // The count reported by the unit is clamped to kABMaxCount, so indexing into Values stays in
  // bounds.
  const int n = std::min<int>(answer->Count, kABMaxCount);
  const unsigned first = answer->Address & kABAddressMask;
  if (ctx.Json) {
    QJsonArray values;
    for (int i = 0; i < n; ++i) values.append(answer->Values[static_cast<std::size_t>(i)]);
    ctx.PrintJson(QJsonObject{{"command", "ab-read"},
                              {"address", static_cast<int>(first)},
                              {"multi_ham", (answer->Address & kABMultiHAM) != 0},
                              {"count", n},
                              {"values", values}});
  } else {
    for (int i = 0; i < n; ++i) {
      const unsigned v = answer->Values[static_cast<std::size_t>(i)];
      // Each line shows the register address, its value in hex and its value in decimal. For
      // example, first 0x10, i 1 and value 300 print "0x0011  0x012c  300".
      ctx.Line(QStringLiteral("%1  %2  %3").arg(Hex4(first + static_cast<unsigned>(i)), Hex4(v)).arg(v));
    }
  }
  return kExitOk;
}

int RunABWrite(TCommandContext& ctx) {
  const auto address = ABAddress(ctx);
  if (!address) return ctx.Usage("ADDR must be 0..0x3FFF");
  TMPUABDirectMessage request;
  // These are the values after ADDR; ADDR alone gives n = 0 and a frame with Count 0.
  const std::size_t n = ctx.Positional.size() - 1;
  if (n > kABMaxCount) return ctx.Usage("at most 32 values");
  for (std::size_t i = 0; i < n; ++i) {
    // Negative values are stored as two's complement, so -1 becomes 0xFFFF.
    const auto v = ParseNumber(ctx.Positional[i + 1], -32768, 0xFFFF);
    if (!v) return ctx.Usage(QStringLiteral("'%1' is not a 16-bit value").arg(QString::fromStdString(ctx.Positional[i + 1])));
    request.Values[i] = static_cast<std::uint16_t>(*v);
  }
  // The write bit goes only into the frame. The output below uses *address, which does not have
  // it.
  request.Address = static_cast<std::uint16_t>(*address | kABWrite);
  request.Count = static_cast<std::uint8_t>(n);

  int code = kExitOk;
  std::unique_ptr<TUnitLink> link = ctx.OpenUnit(code);
  if (!link) return code;
  if (!link->MPU().SendControlMessage(cmd::ABDirectWrite(request)))
    return ctx.Fail(kExitFailed, "The frame could not be queued: " + DeviceErrorTextOf(link->MPU().LastError()));
  QString message;
  // A write gets no answer of its own, so the echo of a marker sent after it shows that the unit
  // has handled the write.
  if (const WaitResult r = link->Sync(); r != WaitResult::Done)
    return ctx.Fail(link->WaitFailure(r, "the echo of the write's marker", message), message);
  // The reported address is masked, so the multi-ham bit appears separately rather than inside the
  // number.
  if (ctx.Json)
    ctx.PrintJson(QJsonObject{{"command", "ab-write"},
                              {"address", static_cast<int>(*address & kABAddressMask)},
                              {"multi_ham", (*address & kABMultiHAM) != 0},
                              {"count", static_cast<int>(n)}});
  else
    ctx.Line(QStringLiteral("wrote %1 register%2 from %3").arg(n).arg(n == 1 ? "" : "s").arg(Hex4(*address & kABAddressMask)));
  return kExitOk;
}

}  // namespace mpu::cli
