// aldrane_mpu._core: the unit for Python. Every device component lives on
// the loop thread; the functions here hand it work and wait for the answer
// with the GIL released, in slices of at most 50 ms, looking for Python
// signals between slices so that Ctrl-C ends a wait at once
// (KeyboardInterrupt) and whatever was under way on the unit is ended first
// where it can be (a firmware transfer is aborted, a snapshot stopped).
// The friendlier API (the Unit class, reports, the cmd namespace) is the
// Python package around this module.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "device/device_texts.h"
#include "device/firmware_engine.h"
#include "device/firmware_files.h"
#include "protocol/command_table.h"
#include "protocol/commands.h"
#include "protocol/data_packets.h"
#include "protocol/formats.h"
#include "protocol/frame_decoder.h"
#include "protocol/health_items.h"
#include "protocol/mixer_types.h"
#include "protocol/report_units.h"
#include "protocol/scaling.h"
#include "python/src/capture_set.h"
#include "python/src/hosted_unit.h"
#include "python/src/loop_thread.h"
#include "simulator/profile_file.h"
#include "snapshot/catalogue.h"
#include "snapshot/diff.h"
#include "snapshot/snapshot_file.h"
#include "snapshot/unit_snapshot.h"
#include "usb/composite_driver.h"

namespace pyb = pybind11;
using namespace pybind11::literals;

namespace mpu::py {
namespace {

// The longest time the GIL stays released in one piece; Ctrl-C is therefore noticed within about
// 50 ms.
constexpr auto kSlice = std::chrono::milliseconds(50);
// How long Wait keeps polling with the CPU handed over before it falls back to blocking slices.
constexpr auto kSpin = std::chrono::microseconds(200);
// How long a call that the loop thread answers at once may take.
constexpr double kLoopCallSeconds = 10.0;

// ----- errors: the classes live in aldrane_mpu._errors -----

pyb::object ErrorClass(const char* name) { return pyb::module_::import("aldrane_mpu._errors").attr(name); }

// The Python error indicator is set first; pybind11 turns the thrown error_already_set back into
// that same exception when the call returns to Python.
[[noreturn]] void Raise(pyb::handle type, const std::string& message) {
  PyErr_SetString(type.ptr(), message.c_str());
  throw pyb::error_already_set();
}
[[noreturn]] void RaiseError(const char* name, const std::string& message) { Raise(ErrorClass(name), message); }
[[noreturn]] void RaiseTimeout(const std::string& message) { Raise(PyExc_TimeoutError, message); }
[[noreturn]] void RaiseValue(const std::string& message) { Raise(PyExc_ValueError, message); }

// ----- waiting -----

// Waits until `ready(slice)` is true, in slices with the GIL released;
// false when `timeoutS` passed (negative: no limit). Between slices it runs
// Python's signal handlers: an exception from them (KeyboardInterrupt) ends
// the wait after `onInterrupt` ran. `poll` runs between slices with the
// GIL (progress callbacks); what it raises ends the wait the same way.
bool Wait(const std::function<bool(std::chrono::milliseconds)>& ready, double timeoutS,
          const std::function<void()>& onInterrupt = {}, const std::function<void()>& poll = {}) {
  // Example: with timeoutS 0.12, after the 200 µs spin the slices are 50, 50 and about 20 ms, and
  // then the limit check returns false. With a negative timeoutS, limit is 0 and is never used, so
  // every slice is 50 ms.
  const auto start = Clock::now();
  const bool limited = timeoutS >= 0;
  const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limited ? timeoutS : 0));
  // onInterrupt runs with the GIL released because it may wait on the loop thread. The Python
  // exception raised by the signal handler or by poll stays pending and is rethrown by the
  // error_already_set.
  auto interrupted = [&] {
    if (onInterrupt) {
      pyb::gil_scoped_release release;
      onInterrupt();
    }
    throw pyb::error_already_set();
  };
  {
    // Most answers come within microseconds: a short look with the CPU
    // handed over costs less than putting this thread to sleep and waking it.
    pyb::gil_scoped_release release;
    // The spin looks at `ready` with a zero wait, so a future or state that is already done
    // returns without ever blocking.
    const auto spinUntil = Clock::now() + kSpin;
    while (Clock::now() < spinUntil) {
      if (ready(std::chrono::milliseconds(0))) return true;
      std::this_thread::yield();
    }
  }
  for (;;) {
    auto slice = kSlice;
    if (limited) {
      const auto left = limit - (Clock::now() - start);
      // Once the time is used up, `left` is negative and clamps to 0. `ready` then gets one last
      // look with no wait before the limit check ends the loop.
      slice = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0),
                         kSlice);
    }
    bool done = false;
    {
      pyb::gil_scoped_release release;
      done = ready(slice);
    }
    if (done) return true;
    // PyErr_CheckSignals runs Python's handlers on this thread with the GIL held; a nonzero result
    // means one of them raised, as SIGINT's default handler does.
    if (PyErr_CheckSignals() != 0) interrupted();
    if (poll) {
      try {
        poll();
      } catch (pyb::error_already_set& e) {
        // restore puts the caught exception back into the error indicator, so the
        // error_already_set that `interrupted` throws carries it up to Python.
        e.restore();
        interrupted();
      }
    }
    // The limit is checked only after `ready`, the signals and `poll`, so an answer that arrives
    // in the final slice still counts as done.
    if (limited && Clock::now() - start >= limit) return false;
  }
}

// Starts the loop thread on first use; once shutdown has run, every call that needs it raises
// Error.
LoopThread& Loop() {
  LoopThread* loop = LoopThread::Get();
  if (loop == nullptr) RaiseError("Error", "aldrane_mpu has shut down");
  return *loop;
}

// Runs `fn` on the loop thread and returns its result. `fn` must capture
// by value: after Ctrl-C it may still run while this thread has moved on.
template <class F>
auto OnLoop(F fn) -> decltype(fn()) {
  // The future sits in a shared_ptr because std::function needs a copyable callable and
  // std::future can only be moved.
  auto future = std::make_shared<std::future<decltype(fn())>>(Loop().Call(std::move(fn)));
  // Every OnLoop call gets kLoopCallSeconds; past that it raises TimeoutError, while `fn` may
  // still run on the loop thread later.
  if (!Wait([future](std::chrono::milliseconds slice) { return future->wait_for(slice) == std::future_status::ready; },
            kLoopCallSeconds))
    RaiseTimeout("the module's loop thread did not answer");
  try {
    // get() rethrows what `fn` threw on the loop thread. A std::exception becomes the module's
    // Error carrying its what() text; RaiseError never returns, so no value is needed after it.
    return future->get();
  } catch (const std::exception& e) {
    RaiseError("Error", e.what());
  }
}

// ----- values -----

const char* ConnectionName(TMPUConnectionStatus s) {
  // A status outside the three named ones is reported as "closed".
  switch (s) {
    case csClosed: return "closed";
    case csOpening: return "opening";
    case csOpened: return "opened";
  }
  return "closed";
}

const char* SessionName(TMPUSessionStatus s) {
  switch (s) {
    case ssLoggedOff: return "logged_off";
    case ssInitializing: return "initializing";
    case ssLoggedOn: return "logged_on";
  }
  return "logged_off";
}

// get_if matches the exact alternative, so a bool is never taken for an int64 and turned into a
// Python int.
pyb::object EventValueObject(const EventValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return pyb::int_(*i);
  if (const auto* b = std::get_if<bool>(&v)) return pyb::bool_(*b);
  return pyb::str(std::get<std::string>(v));
}

// A decoded control frame from the unit: header, fields (records as dicts,
// arrays as lists, text as str, a field the frame does not hold as None),
// the scaled values with their units by field path, the problems.
pyb::dict DecodeReport(std::span<const std::uint8_t> bytes, double time, std::uint64_t seq) {
  // The decoder gives fields flat, in frame order, each with a Depth. The stack holds the
  // containers that are open at the current depth. Each field goes into the innermost open
  // container, or into `fields` when none is open, and records and arrays are then pushed so the
  // fields after them can nest. Inside a record a field's path is the parent path, a dot and its
  // name; inside an array its name follows the array's path with no dot.
  const DecodedFrame d = DecodeControlFrame(false, bytes);
  pyb::dict fields, scaled;
  struct Level {
    pyb::object Container;
    std::string Path;
    bool IsList;
  };
  std::vector<Level> stack;
  for (const DecodedField& f : d.Fields) {
    while (static_cast<int>(stack.size()) > f.Depth) stack.pop_back();
    std::string path = f.Name;
    if (!stack.empty()) path = stack.back().IsList ? stack.back().Path + f.Name : stack.back().Path + "." + f.Name;
    pyb::object value;
    bool container = false, isList = false;
    switch (f.Kind) {
      case DecodedField::Type::Record:
        value = pyb::dict();
        container = true;
        break;
      case DecodedField::Type::Array:
        value = pyb::list();
        container = isList = true;
        break;
      case DecodedField::Type::Text: value = pyb::str(f.String); break;
      case DecodedField::Type::Bytes: {
        // Offset and Size are clamped to the received bytes, so a field that reaches past a short
        // frame comes out shorter, or as empty bytes, rather than reading beyond the buffer.
        const std::size_t end = std::min(bytes.size(), f.Offset + f.Size);
        const std::size_t begin = std::min(end, f.Offset);
        value = pyb::bytes(reinterpret_cast<const char*>(bytes.data() + begin), end - begin);
        break;
      }
      case DecodedField::Type::Boolean: value = f.Missing ? pyb::object(pyb::none()) : pyb::bool_(f.Value != 0); break;
      case DecodedField::Type::Integer: value = f.Missing ? pyb::object(pyb::none()) : pyb::int_(f.Value); break;
    }
    if (stack.empty()) fields[pyb::str(f.Name)] = value;
    else if (stack.back().IsList) stack.back().Container.cast<pyb::list>().append(value);
    else stack.back().Container[pyb::str(f.Name)] = value;
    if (container) {
      stack.push_back({value, path, isList});
    } else if (f.Kind == DecodedField::Type::Integer && !f.Missing) {
      // Only present integers whose opcode and full path have a report unit are scaled, as (raw +
      // Offset) / Divisor. Example: raw 250, Offset 0 and Divisor 10 give (25.0, unit).
      if (const auto unit = FindReportUnit(d.Opcode, path))
        scaled[pyb::str(path)] = pyb::make_tuple(static_cast<double>(f.Value + unit->Offset) / unit->Divisor,
                                                 std::string(unit->Unit));
    }
  }
  pyb::list problems;
  for (const std::string& p : d.Problems) problems.append(p);
  // The payload ends at the header plus the declared PayloadLen, but never past the received
  // bytes. If the frame is shorter than the header, "payload" is empty while "raw" still holds
  // every byte.
  const std::size_t payloadEnd = std::min<std::size_t>(bytes.size(), kFrameHeaderSize + d.PayloadLen);
  return pyb::dict("seq"_a = seq, "time"_a = time, "name"_a = std::string(d.Name), "opcode"_a = d.Opcode,
                   "revision"_a = d.Revision, "payload_len"_a = d.PayloadLen, "record"_a = std::string(d.Record),
                   "fields"_a = fields, "scaled"_a = scaled, "problems"_a = problems,
                   "raw"_a = pyb::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   "payload"_a = pyb::bytes(reinterpret_cast<const char*>(bytes.data()) + std::min(bytes.size(), kFrameHeaderSize),
                                            payloadEnd > kFrameHeaderSize ? payloadEnd - kFrameHeaderSize : 0));
}

// The seq given by the caller becomes the event's position in the log, so a script can resume
// reading from it.
pyb::dict EventDict(const EventItem& e, std::uint64_t seq) {
  pyb::dict fields;
  for (const auto& [k, v] : e.Fields) fields[pyb::str(k)] = EventValueObject(v);
  return pyb::dict("seq"_a = seq, "time"_a = e.Time, "name"_a = e.Name, "fields"_a = fields);
}

// ----- the command table -----

const char* KindName(cmd::ParamKind k) {
  // A kind outside the listed ones is reported as "int".
  switch (k) {
    case cmd::ParamKind::Integer: return "int";
    case cmd::ParamKind::Boolean: return "bool";
    case cmd::ParamKind::Decimal: return "decimal";
    case cmd::ParamKind::Text: return "text";
    case cmd::ParamKind::IntegerList: return "int_list";
    case cmd::ParamKind::RecordList: return "record_list";
  }
  return "int";
}

// Recurses into Items, so a record list describes its fields with the same keys as a top-level
// parameter.
pyb::dict ParamDict(const cmd::ParamDef& p) {
  pyb::list items;
  for (const cmd::ParamDef& i : p.Items) items.append(ParamDict(i));
  return pyb::dict("name"_a = std::string(p.Name), "kind"_a = KindName(p.Kind), "min"_a = p.Min, "max"_a = p.Max,
                   "scale"_a = p.Scale, "unit"_a = std::string(p.Unit), "meaning"_a = std::string(p.Meaning),
                   "range"_a = cmd::RangeText(p), "min_items"_a = p.MinItems, "max_items"_a = p.MaxItems,
                   "items"_a = items);
}

std::string Where(const cmd::ParamDef& p, const std::string& prefix) { return prefix + std::string(p.Name); }

// A whole number from a Python int, or from a float that is one.
std::int64_t WholeNumber(const cmd::ParamDef& p, pyb::handle v, const std::string& where) {
  // Python's bool is a subclass of int, so True and False would pass as 1 and 0 if this check were
  // missing; only a Boolean parameter accepts them.
  if (pyb::isinstance<pyb::bool_>(v) && p.Kind != cmd::ParamKind::Boolean)
    RaiseValue(where + ": a number is needed, not True or False");
  if (pyb::isinstance<pyb::int_>(v)) {
    // Beyond 64 bits is beyond every range.
    int overflow = 0;
    // An int too big for long long sets `overflow` instead of raising. It is reported against the
    // parameter's range, since no range in the table reaches past 64 bits.
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) RaiseValue(where + ": " + pyb::str(v).cast<std::string>() + " is outside " + cmd::RangeText(p));
    return n;
  }
  if (pyb::isinstance<pyb::float_>(v)) {
    const double d = v.cast<double>();
    // Only finite floats with no fraction are accepted. Example: 3.0 gives 3, while 3.5, inf and
    // nan raise ValueError.
    if (!std::isfinite(d) || d != std::trunc(d))
      RaiseValue(where + ": " + pyb::str(v).cast<std::string>() + " is not a whole number");
    // ±9.2e18 lies just inside the int64 range (about 9.22e18), so the cast that follows cannot
    // overflow.
    if (d < -9.2e18 || d > 9.2e18) RaiseValue(where + ": " + pyb::str(v).cast<std::string>() + " is outside " + cmd::RangeText(p));
    return static_cast<std::int64_t>(d);
  }
  // The remaining types raise TypeError naming the Python type, for example "str". Raise does not
  // return, so the function needs no return value here.
  Raise(PyExc_TypeError, where + ": a whole number is needed, not " + pyb::str(pyb::type::of(v).attr("__name__")).cast<std::string>());
}

cmd::ArgValue ToArg(const cmd::ParamDef& p, pyb::handle v, const std::string& prefix) {
  const std::string where = Where(p, prefix);
  cmd::ArgValue a;
  switch (p.Kind) {
    case cmd::ParamKind::Boolean:
      // A Boolean takes True or False as 1 or 0, or any whole number, as an int or an integral
      // float.
      if (pyb::isinstance<pyb::bool_>(v)) a.Int = v.cast<bool>() ? 1 : 0;
      else a.Int = WholeNumber(p, v, where);
      break;
    case cmd::ParamKind::Integer: a.Int = WholeNumber(p, v, where); break;
    case cmd::ParamKind::Decimal:
      // bool is checked first and refused explicitly, because the int_ test alone would let True
      // through as 1.0.
      if (pyb::isinstance<pyb::bool_>(v) || !(pyb::isinstance<pyb::int_>(v) || pyb::isinstance<pyb::float_>(v)))
        Raise(PyExc_TypeError, where + ": a number is needed");
      a.Real = v.cast<double>();
      break;
    case cmd::ParamKind::Text:
      if (!pyb::isinstance<pyb::str>(v)) Raise(PyExc_TypeError, where + ": a str is needed");
      {
        // UTF-16 code units; characters above U+FFFF become surrogates,
        // which no charset of the table allows.
        const std::u16string text = v.cast<std::u16string>();
        a.Text = text;
      }
      break;
    case cmd::ParamKind::IntegerList:
      // A str is refused first because it is a sequence too, and its characters would otherwise be
      // read as items.
      if (pyb::isinstance<pyb::str>(v) || !pyb::isinstance<pyb::sequence>(v))
        Raise(PyExc_TypeError, where + ": a list of whole numbers is needed");
      for (pyb::handle item : v.cast<pyb::sequence>()) a.Ints.push_back(WholeNumber(p, item, where));
      break;
    case cmd::ParamKind::RecordList:
      if (pyb::isinstance<pyb::str>(v) || !pyb::isinstance<pyb::sequence>(v))
        Raise(PyExc_TypeError, where + ": a list of dicts is needed");
      {
        std::size_t index = 0;
        for (pyb::handle item : v.cast<pyb::sequence>()) {
          // The prefix puts the item's index in front of each field name. Example: for a parameter
          // p, a field of the second item is reported as p[1]. followed by its field name.
          const std::string itemWhere = where + "[" + std::to_string(index++) + "].";
          if (!pyb::isinstance<pyb::dict>(item)) Raise(PyExc_TypeError, itemWhere + ": a dict is needed");
          const pyb::dict d = item.cast<pyb::dict>();
          std::vector<cmd::ArgValue> record;
          // Every field of the table must be there, and the values are pushed in the table's field
          // order whatever order the dict has, so each record lines up with p.Items.
          for (const cmd::ParamDef& field : p.Items) {
            const pyb::str key(std::string(field.Name));
            if (!d.contains(key)) Raise(PyExc_TypeError, itemWhere + std::string(field.Name) + " is missing");
            record.push_back(ToArg(field, d[key], itemWhere));
          }
          // Keys that no field of the record defines are refused too, so a misspelt field name
          // raises an error.
          for (auto [key, _] : d) {
            const std::string k = pyb::str(key).cast<std::string>();
            if (std::none_of(p.Items.begin(), p.Items.end(), [&](const cmd::ParamDef& f) { return f.Name == k; }))
              Raise(PyExc_TypeError, itemWhere + k + " is not a field of the record");
          }
          a.Records.push_back(std::move(record));
        }
      }
      break;
  }
  return a;
}

// The frame of a command from Python arguments (one per parameter, in
// order); ValueError names the parameter and its range.
TMPUCommandMsg CommandFrame(const std::string& name, const pyb::sequence& values) {
  // An unknown command raises AttributeError, a wrong argument count raises TypeError, and each
  // value is converted against its own parameter. BuildCommand then applies the table's rules, and
  // its message becomes a ValueError prefixed with the command name.
  const cmd::CommandDef* c = cmd::FindCommand(name);
  if (c == nullptr) Raise(PyExc_AttributeError, "no command " + name);
  if (static_cast<std::size_t>(pyb::len(values)) != c->Params.size())
    Raise(PyExc_TypeError, name + " takes " + std::to_string(c->Params.size()) + " arguments");
  std::vector<cmd::ArgValue> args;
  std::size_t i = 0;
  for (pyb::handle v : values) args.push_back(ToArg(c->Params[i++], v, ""));
  TMPUCommandMsg frame;
  std::string error;
  if (!cmd::BuildCommand(*c, args, frame, error)) RaiseValue(name + ": " + error);
  return frame;
}

pyb::bytes FrameBytes(const TMPUCommandMsg& frame) {
  return pyb::bytes(reinterpret_cast<const char*>(frame.Bytes().data()), frame.Bytes().size());
}

// Ends a transfer on the host and the unit. Before the unit answered its
// start the engine knows no transfer to abort, but the unit may have begun
// it: the abort request goes to the unit anyway, or it stays busy.
void AbortTransfer(const std::shared_ptr<UnitCore>& core, std::uint8_t opcode, int firmwareId, std::uint8_t source) {
  // Does nothing when the module has shut down, since there is then no loop thread to run the
  // abort.
  LoopThread* loop = LoopThread::Get();
  if (loop == nullptr) return;
  loop->Call([core, opcode, firmwareId, source] {
        TAldraneMPU* m = core->MPU();
        if (m == nullptr) return;
        const bool aborted =
            opcode == MPU_OP_FIRMWARE_UPLOAD ? m->AbortFirmwareUpload() : m->AbortFirmwareDownload();
        // The engine's own abort is tried first. Only when it reports that no transfer is known is
        // the raw abort sub-request for this firmware id and source sent directly.
        if (!aborted && m->LastError() == MPU_ERR_NO_TRANSFER)
          m->SendControlMessage(cmd::FirmwareXfer(
              opcode, TMPUFirmwareXferRequest{static_cast<std::uint8_t>(firmwareId), source, MPU_FW_SUB_ABORT, 0}));
      }).wait_for(std::chrono::seconds(3));
}

// ----- opening -----

sim::Fault ParseFaultOrRaise(const std::string& text) {
  std::string why;
  const std::optional<sim::Fault> fault = sim::ParseFault(text, why);
  if (!fault) RaiseValue("fault '" + text + "': " + why);
  return *fault;
}

struct OpenOutcome {
  bool Started = false;
  std::string Error;
  std::uint32_t Code = 0;
  std::uint32_t OpenErrno = 0;
};

// The exception of a failed open, as the command-line tool tells them apart.
[[noreturn]] void RaiseOpenFailure(const OpenOutcome& o) {
  if (o.Code == 0) RaiseValue(o.Error);
  if (o.Code == MPU_ERR_NOT_PRESENT) RaiseError("NoUnitError", o.Error);
  if (o.Code == MPU_ERR_OPEN_FAILED && (o.OpenErrno == EACCES || o.OpenErrno == EPERM))
    RaiseError("AccessDeniedError", o.Error);
  if (o.Code == MPU_ERR_OPEN_FAILED && o.OpenErrno == EBUSY) RaiseError("UnitBusyError", o.Error);
  RaiseError("Error", o.Error);
}

// Waits for the handshake of an open that started (or of one the
// reconnect timer started meanwhile); raises on failure (the connection is
// closed then). The state changed to opening before the open returned.
void AwaitHandshake(const std::shared_ptr<HostedUnit>& unit, double timeoutS) {
  const auto shared = unit->Shared();
  auto core = unit->Core();
  // Used both on Ctrl-C and on time-out, so a handshake that is given up never leaves a connection
  // half open; the call waits at most 3 s.
  auto closeAll = [core] {
    if (LoopThread* loop = LoopThread::Get())
      loop->Call([core] {
            if (core->MPU() && core->MPU()->ConnectionStatus() != csClosed) core->MPU()->Disconnect();
          }).wait_for(std::chrono::seconds(3));
  };
  const bool done = Wait(
      [shared](std::chrono::milliseconds slice) {
        // The wait ends as soon as the state leaves csOpening, whether to opened or to closed.
        return shared->WaitFor([](const UnitState& s) { return s.Connection != csOpening; }, slice);
      },
      timeoutS, closeAll);
  const UnitState s = shared->State();
  // Only csOpened counts as success. A state that went back to closed is told apart below by
  // whether the host firmware was refused.
  if (done && s.Connection == csOpened) return;
  if (!done) {
    closeAll();
    RaiseTimeout("The MPU did not answer the firmware-information handshake");
  }
  // A refused host firmware adds the unit's version to the message when it was reported; an empty
  // RefusedVersion adds nothing.
  if (s.HostRefused)
    RaiseError("Error", HostFirmwareRequirementText().toStdString() +
                            (s.RefusedVersion.empty() ? "" : " (the unit has " + s.RefusedVersion + ")"));
  RaiseError("ConnectionLostError", "The connection to the MPU was lost during the handshake");
}

// ----- the unit -----

class PyUnit {
 public:
  explicit PyUnit(std::shared_ptr<HostedUnit> unit) : FUnit(std::move(unit)) {}
  // Dropping the HostedUnit may wait on the loop thread. The GIL is released when this thread
  // holds it, so Python threads keep running meanwhile, and PyGILState_Check is consulted only
  // while the interpreter is still initialised.
  ~PyUnit() {
    // Closing waits for the loop thread, which never needs the GIL.
    if (Py_IsInitialized() && PyGILState_Check()) {
      pyb::gil_scoped_release release;
      FUnit.reset();
    } else {
      FUnit.reset();
    }
  }

  const std::shared_ptr<HostedUnit>& Unit() const { return FUnit; }
  UnitShared& Shared() const { return *FUnit->Shared(); }
  std::shared_ptr<UnitCore> Core() const { return FUnit->Core(); }

  void Close() {
    pyb::gil_scoped_release release;
    // The close may wait up to 5 s for the loop thread; the GIL is released for that time.
    FUnit->Close(5000);
  }

  pyb::dict State() const {
    const UnitState s = Shared().State();
    return pyb::dict("closed"_a = s.Closed, "connection"_a = ConnectionName(s.Connection),
                     "session"_a = SessionName(s.Session), "session_key"_a = s.SessionKey, "opens"_a = s.Opens);
  }

  // A unit closed by the caller raises the generic Error; a connection that is merely not open
  // raises ConnectionLostError, which scripts may handle by reconnecting.
  void RequireOpen() const {
    const UnitState s = Shared().State();
    if (s.Closed) RaiseError("Error", "the unit is closed");
    if (s.Connection != csOpened) RaiseError("ConnectionLostError", "the connection to the MPU is not open");
  }

  pyb::dict Identity() {
    RequireOpen();
    struct Id {
      std::string Serial, Unit, Manufacturer, Description, Driver;
      std::vector<std::tuple<int, int, int, int, int, std::string>> Firmware;
      std::uint32_t Control = 0, Data = 0, Aux = 0;
      int Speed = 0;
      std::uint16_t Config = 0;
    };
    auto core = Core();
    // Everything is read on the loop thread and copied into standard types, so no component object
    // or Qt string reaches this thread. Without a component the result is empty; the Python dicts
    // are built afterwards, with the GIL held.
    const Id id = OnLoop([core] {
      Id out;
      TAldraneMPU* m = core->MPU();
      if (m == nullptr) return out;
      out.Serial = m->DeviceSN().toStdString();
      out.Unit = m->OpenedUnit().toStdString();
      out.Manufacturer = m->DeviceManufacturer().toStdString();
      out.Description = m->DeviceDescription().toStdString();
      out.Driver = m->DriverVersionAsString().toStdString();
      for (std::uint32_t i = 0; i < m->FirmwareCount(); ++i) {
        const TMPUFirmwareInfo f = m->FirmwareInfo(i);
        out.Firmware.emplace_back(f.FirmwareId, f.DeviceId, f.VersionMajor, f.VersionMinor, f.VersionBuild,
                                  FormatFirmwareVersion(f));
      }
      out.Control = m->ControlPacketSize();
      out.Data = m->DataPacketSize();
      out.Aux = m->AuxPacketSize();
      out.Speed = static_cast<int>(m->DeviceSpeed());
      out.Config = m->ConfigVersion();
      return out;
    });
    pyb::list firmware;
    for (const auto& [fid, device, major, minor, build, text] : id.Firmware)
      firmware.append(pyb::dict("id"_a = fid, "device"_a = device, "major"_a = major, "minor"_a = minor,
                                "build"_a = build, "version"_a = text));
    return pyb::dict("serial"_a = id.Serial, "unit"_a = id.Unit, "manufacturer"_a = id.Manufacturer,
                     "description"_a = id.Description, "driver_version"_a = id.Driver, "firmware"_a = firmware,
                     "control_packet_size"_a = id.Control, "data_packet_size"_a = id.Data,
                     "aux_packet_size"_a = id.Aux, "speed"_a = id.Speed, "config_version"_a = id.Config);
  }

  std::int64_t Logon(std::optional<std::int64_t> key, double timeoutS) {
    RequireOpen();
    // An existing session is returned as it is, without contacting the unit, and the key passed in
    // is ignored then.
    if (Shared().State().Session == ssLoggedOn) return Shared().State().SessionKey;
    auto core = Core();
    // SessionChanges is read before the request, because the change to initializing also counts:
    // only a later change to a status other than initializing is the unit's answer.
    const std::uint64_t before = Shared().State().SessionChanges;
    // A missing key is sent as 0.
    const bool begun = OnLoop([core, key] { return core->MPU() && core->MPU()->BeginSession(key.value_or(0)); });
    if (!begun) RaiseError("Error", "the session could not be begun (a logon is under way, or the connection is not open)");
    auto shared = FUnit->Shared();
    // A logon given up leaves no session half begun behind.
    auto giveUp = [core] {
      if (LoopThread* loop = LoopThread::Get())
        loop->Call([core] {
              if (core->MPU() && core->MPU()->SessionStatus() == ssInitializing) core->MPU()->EndSession();
            }).wait_for(std::chrono::seconds(3));
    };
    // The session status changes to initializing at once, then to logged on
    // or off with the unit's answer.
    const bool answered = Wait(
        [shared, before](std::chrono::milliseconds slice) {
          return shared->WaitFor(
              [&](const UnitState& s) {
                // A close or a lost connection ends the wait too; the checks below then tell these
                // cases apart.
                return s.Closed || s.Connection != csOpened || (s.SessionChanges > before && s.Session != ssInitializing);
              },
              slice);
        },
        timeoutS, giveUp);
    const UnitState s = shared->State();
    if (!answered) {
      // Wait calls giveUp only on Ctrl-C, so a plain time-out calls it here before raising.
      giveUp();
      RaiseTimeout("The MPU did not answer the session request in time");
    }
    if (s.Connection != csOpened) RaiseError("ConnectionLostError", "the connection was lost during the logon");
    if (s.Session != ssLoggedOn) RaiseError("SessionRefusedError", "the MPU refused the session");
    return s.SessionKey;
  }

  void Logoff() {
    const UnitState s = Shared().State();
    // Does nothing when there is no session to end or no open connection to end it on, so it can
    // be called at any time.
    if (s.Closed || s.Connection != csOpened || s.Session == ssLoggedOff) return;
    auto core = Core();
    OnLoop([core] {
      if (core->MPU()) core->MPU()->EndSession();
    });
  }

  void Reconnect(double timeoutS) {
    if (Shared().State().Closed) RaiseError("Error", "the unit is closed");
    // An open connection returns at once; reconnecting never closes a working link.
    if (Shared().State().Connection == csOpened) return;
    auto core = Core();
    const auto start = Clock::now();
    OpenOutcome last;
    for (;;) {
      const OpenOutcome o = OnLoop([core] {
        OpenOutcome r;
        r.Started = core->Reconnect(r.Error, r.Code, r.OpenErrno);
        return r;
      });
      // The handshake gets whatever remains of `timeoutS` after the attempts so far. When nothing
      // remains it still gets the 200 µs look and one slice of zero length.
      const double left = timeoutS - std::chrono::duration<double>(Clock::now() - start).count();
      if (o.Started) {
        AwaitHandshake(FUnit, std::max(0.0, left));
        return;
      }
      last = o;
      // Not back yet: look again a little later.
      if (o.Code != MPU_ERR_NOT_PRESENT || left <= 0) RaiseOpenFailure(last);
      // `ready` always returns false here, so this is a sleep of at most 0.1 s (less when less
      // time remains) that still answers Ctrl-C.
      Wait([](std::chrono::milliseconds slice) {
        std::this_thread::sleep_for(slice);
        return false;
      }, std::min(0.1, left));
    }
  }

  // Frames go to the loop thread without waiting for it (the answer to a
  // command is what a script waits for), in order. What the component's
  // transmit queue has no room for waits on the loop thread; past
  // kMaxPending frames waiting this thread waits too. A frame that could not
  // be sent (the connection closed first) is reported by the next call
  // that sends or waits.
  void SendFrame(const TMPUCommandMsg& frame) {
    // Failures of frames sent earlier are raised first, before another frame is queued behind
    // them.
    RaiseSendFailures();
    RequireOpen();
    auto shared = FUnit->Shared();
    // Back-pressure: with kMaxPending frames already waiting on the loop thread, this thread waits
    // up to 30 s for room, or for a close or loss.
    if (shared->State().PendingFrames >= UnitCore::kMaxPending &&
        !Wait(
            [shared](std::chrono::milliseconds slice) {
              return shared->WaitFor(
                  [](const UnitState& s) {
                    return s.PendingFrames < UnitCore::kMaxPending || s.Closed || s.Connection != csOpened;
                  },
                  slice);
            },
            30.0))
      RaiseTimeout("the MPU takes no frames: " + std::to_string(UnitCore::kMaxPending) + " wait to be sent");
    // Checked again because the wait above may have ended through a close or a lost connection
    // rather than through free room.
    RequireOpen();
    auto core = Core();
    // Post queues the frame without waiting for an answer, so frames from one thread keep their
    // order; the frame is captured by value.
    if (!Loop().Post([core, frame] { core->Send(frame); })) RaiseError("Error", "aldrane_mpu has shut down");
  }

  void RaiseSendFailures() {
    const UnitState s = Shared().State();
    // The count only grows, so comparing it with what this object already raised reports each
    // failure once. Example: 5 failures against 2 raised gives "3 frames were not sent", followed
    // by the text of the last failure.
    if (s.SendFailures == FSendFailuresRaised) return;
    const std::uint64_t lost = s.SendFailures - FSendFailuresRaised;
    FSendFailuresRaised = s.SendFailures;
    const std::string text = std::to_string(lost) + (lost == 1 ? " frame was" : " frames were") + " not sent: " + s.SendFailure;
    // Failures because the connection was not open or not active become ConnectionLostError; every
    // other code becomes Error.
    if (s.SendFailureCode == MPU_ERR_NOT_OPEN || s.SendFailureCode == MPU_ERR_NOT_ACTIVE)
      RaiseError("ConnectionLostError", text);
    RaiseError("Error", text);
  }

  void SendCommand(const std::string& name, const pyb::sequence& values) { SendFrame(CommandFrame(name, values)); }

  void SendRaw(int opcode, const pyb::bytes& payload, int revision, std::optional<int> payloadLen) {
    if (opcode < 0 || opcode > 255) RaiseValue("opcode: " + std::to_string(opcode) + " is outside 0..255");
    if (revision < 0 || revision > 255) RaiseValue("revision: " + std::to_string(revision) + " is outside 0..255");
    // The conversion copies the Python bytes before the checks below.
    const std::string bytes = payload;
    RequireOpen();
    const std::uint32_t packet = Shared().State().ControlPacketSize;
    // The unit's control packets carry this much: more would be cut off on the wire.
    const std::size_t room = std::min<std::size_t>(packet, TMPUCommandMsg::kSize) - kFrameHeaderSize;
    if (bytes.size() > room)
      RaiseValue("payload: " + std::to_string(bytes.size()) + " bytes, the unit's control packets hold " +
                 std::to_string(room));
    if (payloadLen && (*payloadLen < 0 || *payloadLen > 65535))
      RaiseValue("payload_len: " + std::to_string(*payloadLen) + " is outside 0..65535");
    TMPUCommandMsg frame;
    frame.SetOpcode(static_cast<std::uint8_t>(opcode));
    frame.SetRevision(static_cast<std::uint8_t>(revision));
    // An explicit payload_len may differ from the number of bytes given, so a deliberately wrong
    // length can be sent; without one the length is the byte count.
    frame.SetPayloadLen(static_cast<std::uint16_t>(payloadLen.value_or(static_cast<int>(bytes.size()))));
    std::memcpy(frame.Payload().data(), bytes.data(), bytes.size());
    SendFrame(frame);
  }

  // ----- reports and events -----

  std::uint64_t ReportPosition() const { return Shared().Reports.Next(); }
  std::uint64_t EventPosition() const { return Shared().Events.Next(); }

  // Waits until a report at `from` or later is there; false on time-out or
  // when the unit was closed.
  // With `untilLost`, a lost connection ends the wait too (the answer
  // awaited will not come).
  bool WaitReport(std::uint64_t from, double timeoutS, bool untilLost) {
    RaiseSendFailures();
    auto shared = FUnit->Shared();
    return Wait(
               [shared, from, untilLost](std::chrono::milliseconds slice) {
                 // A close, or a lost connection when `untilLost` is set, also ends the wait. The
                 // closing check on Next() tells a real report apart from those cases.
                 if (shared->Reports.WaitFor(from, slice)) return true;
                 const UnitState s = shared->State();
                 return s.Closed || (untilLost && s.Connection != csOpened);
               },
               timeoutS) &&
           shared->Reports.Next() > from;
  }
  bool WaitEvent(std::uint64_t from, double timeoutS) {
    RaiseSendFailures();
    auto shared = FUnit->Shared();
    return Wait(
               [shared, from](std::chrono::milliseconds slice) {
                 return shared->Events.WaitFor(from, slice) || shared->State().Closed;
               },
               timeoutS) &&
           shared->Events.Next() > from;
  }

  pyb::tuple ReportsSince(std::uint64_t from, std::size_t max) {
    std::uint64_t end = 0, lost = 0;
    const std::vector<ReportItem> items = Shared().Reports.Since(from, max, end, lost);
    pyb::list out;
    // `end` is the position after the last item returned, so the items are numbered back from it.
    // Example: three items with end 13 get seq 10, 11 and 12, and 13 is the position for the next
    // call.
    std::uint64_t seq = end - items.size();
    for (const ReportItem& r : items) out.append(DecodeReport(r.Bytes, r.Time, seq++));
    return pyb::make_tuple(out, end, lost);
  }
  pyb::tuple EventsSince(std::uint64_t from, std::size_t max) {
    std::uint64_t end = 0, lost = 0;
    const std::vector<EventItem> items = Shared().Events.Since(from, max, end, lost);
    pyb::list out;
    std::uint64_t seq = end - items.size();
    for (const EventItem& e : items) out.append(EventDict(e, seq++));
    return pyb::make_tuple(out, end, lost);
  }

  // The next metering block after the call, as (index, name, level in dB
  // or None) for each named meter of it.
  pyb::list Meters(double timeoutS) {
    RequireOpen();
    auto shared = FUnit->Shared();
    // The count before the wait means only a block that arrives after the call is taken, not the
    // one already held.
    const std::uint64_t before = shared->State().MeterCount;
    if (!Wait(
            [shared, before](std::chrono::milliseconds slice) {
              return shared->WaitFor([&](const UnitState& s) { return s.MeterCount > before || s.Closed || s.Connection != csOpened; },
                                     slice);
            },
            timeoutS))
      RaiseTimeout("The MPU sent no metering block in time");
    const UnitState s = shared->State();
    // An unchanged count means the wait ended through a close or a lost connection rather than
    // through a new block.
    if (s.MeterCount <= before) RaiseError("ConnectionLostError", "the connection was lost while waiting for meters");
    pyb::list out;
    // MeterSize is clamped to the 256-entry array. Indexes without a meter name are skipped, and
    // kMeterNoData gives None instead of a level.
    const int count = std::clamp(s.MeterSize, 0, 256);
    for (int i = 0; i < count; ++i) {
      const std::string_view name = MeterName(i);
      if (name.empty()) continue;
      const std::uint8_t raw = static_cast<std::uint8_t>(s.Meters[static_cast<std::size_t>(i)]);
      pyb::object level = raw == kMeterNoData ? pyb::object(pyb::none()) : pyb::float_(MeterLevelDb(raw));
      out.append(pyb::make_tuple(i, std::string(name), level));
    }
    return out;
  }

  // ----- firmware -----

  void ResetTransfer() {
    // Clears the previous transfer's Ended and error fields, so they cannot end the wait for a new
    // request at once.
    FUnit->Shared()->Update([](UnitState& s) { s.Transfer = TransferState{}; });
  }

  // Waits for the end of a transfer stage: `finished(state)`; raises on an
  // engine error, a lost connection or a stall of `inactivityS`.
  void FollowTransfer(const std::function<bool(const TransferState&)>& finished, double inactivityS,
                      const std::string& stage, const pyb::object& progress, const std::function<void()>& onInterrupt) {
    auto shared = FUnit->Shared();
    const std::string what = stage == "program" ? "programming" : stage;
    std::uint32_t shownBlock = UINT32_MAX, shownBlocks = UINT32_MAX;
    bool shownErase = false;
    // Calls the progress callback only when the block numbers change, or once when erasing is
    // first seen, reported with stage "erase". An exception from it, such as KeyboardInterrupt,
    // ends the transfer through onInterrupt.
    auto poll = [&] {
      if (progress.is_none()) return;
      const TransferState t = shared->State().Transfer;
      const bool erase = t.Erasing && !shownErase;
      if (!erase && t.Block == shownBlock && t.Blocks == shownBlocks) return;
      shownBlock = t.Block;
      shownBlocks = t.Blocks;
      shownErase = shownErase || t.Erasing;
      progress(pyb::make_tuple(erase ? std::string("erase") : stage, t.Block, t.Blocks));
    };
    for (;;) {
      const std::uint64_t steps = shared->State().Transfer.Steps;
      const bool moved = Wait(
          [shared, steps, finished](std::chrono::milliseconds slice) {
            return shared->WaitFor(
                [&](const UnitState& s) {
                  return s.Closed || s.Connection != csOpened || s.Transfer.Steps != steps || finished(s.Transfer) ||
                         s.Transfer.Error != 0 || s.Transfer.ProgramError != 0;
                },
                slice);
          },
          inactivityS, onInterrupt, poll);
      // One last call, so the callback also sees the final block numbers.
      poll();
      const UnitState s = shared->State();
      // Errors are checked before `finished`, so a transfer that ended with an error still raises
      // TransferError.
      if (s.Transfer.Error != 0)
        RaiseError("TransferError", FirmwareErrorMessage(static_cast<std::uint8_t>(s.Transfer.Error), s.Transfer.Block));
      if (s.Transfer.ProgramError != 0)
        RaiseError("TransferError",
                   FirmwareErrorMessage(static_cast<std::uint8_t>(s.Transfer.ProgramError), s.Transfer.Block));
      if (finished(s.Transfer)) return;
      if (s.Closed) RaiseError("Error", "the unit was closed during the firmware " + what);
      if (s.Connection != csOpened)
        RaiseError("ConnectionLostError", "Connection to MPU lost while waiting for the firmware " + what);
      if (!moved) {
        // `moved` false means no event within `inactivityS`. The transfer is aborted where that is
        // possible before TimeoutError is raised; for programming, onInterrupt does nothing.
        onInterrupt();
        RaiseTimeout("The firmware " + what + " made no progress for " + FormatFixed(inactivityS, 1) + " s");
      }
    }
  }

  void RaiseDeviceError(std::uint32_t code) {
    QString text = DeviceErrorText(code, 1);
    // Codes without a text fall back to eight hex digits. Example: 0x1234 gives "Error
    // 0x00001234".
    if (text.isEmpty()) text = QStringLiteral("Error 0x%1").arg(code, 8, 16, QChar(u'0'));
    RaiseError("Error", text.toStdString());
  }

  pyb::dict FirmwareUpload(int firmwareId, double inactivityS, const pyb::object& progress) {
    RequireOpen();
    if (firmwareId < 1 || firmwareId > 255) RaiseValue("firmware_id: " + std::to_string(firmwareId) + " is outside 1..255");
    ResetTransfer();
    auto core = Core();
    const std::uint32_t error = OnLoop([core, firmwareId] {
      TAldraneMPU* m = core->MPU();
      if (m == nullptr) return MPU_ERR_NOT_ACTIVE;
      // A refused request with no error recorded reports MPU_ERR_PARAMETER, so a failure never
      // comes back as 0.
      return m->RequestFirmwareUpload(static_cast<std::uint32_t>(firmwareId), MPU_FW_SOURCE_FLASH, csNone)
                 ? 0u
                 : (m->LastError() != 0 ? m->LastError() : MPU_ERR_PARAMETER);
    });
    if (error != 0) RaiseDeviceError(error);
    auto abort = [core, firmwareId] { AbortTransfer(core, MPU_OP_FIRMWARE_UPLOAD, firmwareId, MPU_FW_SOURCE_FLASH); };
    FollowTransfer([](const TransferState& t) { return t.Ended; }, inactivityS, "upload", progress, abort);
    struct Image {
      std::vector<std::uint8_t> Data;
      unsigned Major = 0, Minor = 0, Build = 0;
    };
    const Image image = OnLoop([core] {
      Image out;
      TAldraneMPU* m = core->MPU();
      if (m == nullptr) return out;
      std::span<const std::uint8_t> data = m->FirmwareUploadData();
      // The data is cut to the size the engine reports, and the whole image is copied on the loop
      // thread.
      data = data.first(std::min<std::size_t>(data.size(), m->FirmwareUploadSize()));
      out.Data.assign(data.begin(), data.end());
      out.Major = m->FirmwareUploadVerMajor();
      out.Minor = m->FirmwareUploadVerMinor();
      out.Build = m->FirmwareUploadVerBuild();
      return out;
    });
    return pyb::dict("data"_a = pyb::bytes(reinterpret_cast<const char*>(image.Data.data()), image.Data.size()),
                     "version"_a = pyb::make_tuple(image.Major, image.Minor, image.Build),
                     "version_text"_a = FormatFirmwareVersion(image.Major, image.Minor, image.Build));
  }

  pyb::dict FirmwareDownload(int firmwareId, int deviceId, std::tuple<int, int, int> version, const pyb::bytes& data,
                             double inactivityS, const pyb::object& progress) {
    RequireOpen();
    const auto [major, minor, build] = version;
    const std::string bytes = data;
    if (bytes.empty()) RaiseValue("the image is empty");
    if (bytes.size() > kMaxFirmwareImageSize) RaiseError("Error", DeviceErrorText(MPU_ERR_IMAGE_TOO_LARGE, 1).toStdString());
    ResetTransfer();
    auto core = Core();
    // The image goes into a shared_ptr, so copying the lambda stays cheap and the data stays valid
    // even if the loop thread runs it after Ctrl-C has moved this thread on.
    auto image = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    const std::uint32_t error = OnLoop([core, firmwareId, deviceId, major, minor, build, image] {
      TAldraneMPU* m = core->MPU();
      if (m == nullptr) return MPU_ERR_NOT_ACTIVE;
      return m->RequestFirmwareDownload(static_cast<std::uint32_t>(deviceId), static_cast<std::uint32_t>(firmwareId),
                                        MPU_FW_SOURCE_STAGING, csNone, static_cast<std::uint16_t>(major),
                                        static_cast<std::uint16_t>(minor), static_cast<std::uint16_t>(build), *image)
                 ? 0u
                 : (m->LastError() != 0 ? m->LastError() : MPU_ERR_PARAMETER);
    });
    if (error != 0) RaiseDeviceError(error);
    auto abort = [core, firmwareId] { AbortTransfer(core, MPU_OP_FIRMWARE_DOWNLOAD, firmwareId, MPU_FW_SOURCE_STAGING); };
    FollowTransfer([](const TransferState& t) { return t.Ended; }, inactivityS, "download", progress, abort);
    // The block count is read after the transfer ended; it is 0 when the component is gone.
    const std::uint32_t blocks = OnLoop([core] { return core->MPU() ? core->MPU()->FirmwareDownloadBlockCount() : 0u; });
    return pyb::dict("blocks"_a = blocks, "bytes"_a = bytes.size());
  }

  void FirmwareProgram(int firmwareId, int deviceId, double inactivityS, const pyb::object& progress) {
    RequireOpen();
    ResetTransfer();
    auto core = Core();
    const std::uint32_t error = OnLoop([core, firmwareId, deviceId] {
      TAldraneMPU* m = core->MPU();
      if (m == nullptr) return MPU_ERR_NOT_ACTIVE;
      // Success is judged by LastError after the call, not by the call's return value.
      m->RequestFirmwareProgramming(static_cast<std::uint32_t>(firmwareId), static_cast<std::uint32_t>(deviceId),
                                    MPU_FW_SOURCE_STAGING);
      return m->LastError();
    });
    if (error != 0) RaiseDeviceError(error);
    // Programming cannot be aborted (a half-written flash is worse than
    // waiting): Ctrl-C ends the wait, the unit goes on.
    FollowTransfer([](const TransferState& t) { return t.ProgramEnded; }, inactivityS, "program", progress, [] {});
  }

  pyb::list FirmwareVersions(double timeoutS) {
    RequireOpen();
    auto core = Core();
    auto shared = FUnit->Shared();
    // The count is read before the request, so an answer that arrives at once is still seen as
    // new.
    const std::uint64_t before = shared->State().FirmwareListCount;
    OnLoop([core] {
      if (core->MPU()) core->MPU()->RequestFirmwareVersions();
    });
    if (!Wait(
            [shared, before](std::chrono::milliseconds slice) {
              return shared->WaitFor(
                  [&](const UnitState& s) { return s.FirmwareListCount > before || s.Closed || s.Connection != csOpened; },
                  slice);
            },
            timeoutS))
      RaiseTimeout("The MPU did not report its firmware versions in time");
    if (shared->State().FirmwareListCount <= before)
      RaiseError("ConnectionLostError", "the connection was lost while waiting for the firmware versions");
    // The list is read back from the component, as firmware_list does.
    return FirmwareList();
  }

  // Returns the list the component already holds, without asking the unit; it may be empty before
  // any answer came.
  pyb::list FirmwareList() {
    auto core = Core();
    const auto list = OnLoop([core] {
      std::vector<TMPUFirmwareInfo> out;
      if (TAldraneMPU* m = core->MPU())
        for (std::uint32_t i = 0; i < m->FirmwareCount(); ++i) out.push_back(m->FirmwareInfo(i));
      return out;
    });
    pyb::list out;
    for (const TMPUFirmwareInfo& f : list)
      out.append(pyb::dict("id"_a = f.FirmwareId, "device"_a = f.DeviceId, "major"_a = f.VersionMajor,
                           "minor"_a = f.VersionMinor, "build"_a = f.VersionBuild, "version"_a = FormatFirmwareVersion(f)));
    return out;
  }

  int ConsoleCount() {
    auto core = Core();
    return OnLoop([core] { return core->MPU() ? core->MPU()->ConsoleCount() : 0; });
  }

  bool TransferRunning() {
    auto core = Core();
    return OnLoop([core] { return core->MPU() != nullptr && snapshot::FirmwareTransferRunning(*core->MPU()); });
  }

  // ----- snapshots -----

  void FollowRunner(const std::string& stage, const pyb::object& progress) {
    auto shared = FUnit->Shared();
    auto core = Core();
    std::size_t shown = SIZE_MAX;
    // Calls the callback with (stage, answered, total) only when the number answered changed.
    auto poll = [&] {
      if (progress.is_none()) return;
      const UnitState s = shared->State();
      if (s.RunnerAnswered == shown) return;
      shown = s.RunnerAnswered;
      progress(pyb::make_tuple(stage, s.RunnerAnswered, s.RunnerTotal));
    };
    auto abort = [core] {
      if (LoopThread* loop = LoopThread::Get())
        loop->Call([core] { core->AbortRunner("interrupted"); }).wait_for(std::chrono::seconds(3));
    };
    // The runners end by themselves when the unit stops answering; this
    // bounds only a unit that keeps answering too slowly.
    if (!Wait(
            [shared](std::chrono::milliseconds slice) {
              return shared->WaitFor([](const UnitState& s) { return s.RunnerDone || s.Closed; }, slice);
            },
            600.0, abort, poll)) {
      abort();
      RaiseTimeout("the " + stage + " took too long");
    }
    poll();
  }

  std::shared_ptr<snapshot::Snapshot> TakeSnapshot(int answerTimeoutMs, const pyb::object& progress) {
    RequireOpen();
    // A snapshot is refused while a firmware transfer runs; the same check guards Apply.
    if (TransferRunning()) RaiseError("Error", "A firmware transfer runs: snapshots wait until it ended");
    auto core = Core();
    // StartSnapshot returning false is reported as a connection that is not open.
    if (!OnLoop([core, answerTimeoutMs] { return core->StartSnapshot(answerTimeoutMs); }))
      RaiseError("ConnectionLostError", "the connection to the MPU is not open");
    FollowRunner("snapshot", progress);
    return OnLoop([core] {
      const snapshot::Snapshot* s = core->SnapshotResult();
      // The result is copied on the loop thread into an object Python owns. Without a result an
      // empty Snapshot is returned, for example after the runner was aborted.
      return s ? std::make_shared<snapshot::Snapshot>(*s) : std::make_shared<snapshot::Snapshot>();
    });
  }

  pyb::dict Apply(const std::shared_ptr<snapshot::ApplyPlan>& plan, int answerTimeoutMs, const pyb::object& progress) {
    RequireOpen();
    if (TransferRunning()) RaiseError("Error", "A firmware transfer runs: snapshots wait until it ended");
    auto core = Core();
    // The plan's shared_ptr is captured, so the plan stays alive while the loop thread uses it.
    if (!OnLoop([core, plan, answerTimeoutMs] { return core->StartApply(*plan, answerTimeoutMs); }))
      RaiseError("ConnectionLostError", "the connection to the MPU is not open");
    FollowRunner("apply", progress);
    const snapshot::ApplyResult r = OnLoop([core] {
      const snapshot::ApplyResult* a = core->ApplyResult();
      return a ? *a : snapshot::ApplyResult{};
    });
    pyb::list states;
    for (std::size_t i = 0; i < plan->Commands.size(); ++i) {
      // Commands past the states the runner recorded are reported as "not_sent", so the list
      // always has one entry per command of the plan.
      const snapshot::CommandState st = i < r.States.size() ? r.States[i] : snapshot::CommandState::NotSent;
      states.append(pyb::make_tuple(snapshot::DescribeCommand(plan->Commands[i]),
                                    st == snapshot::CommandState::Confirmed ? "confirmed"
                                    : st == snapshot::CommandState::Sent    ? "sent"
                                                                            : "not_sent"));
    }
    return pyb::dict("stopped"_a = r.Stopped, "note"_a = r.Note, "commands"_a = states);
  }

  // ----- captures -----

  int CaptureStart(const std::string& path) {
    if (Shared().State().Closed) RaiseError("Error", "the unit is closed");
    auto core = Core();
    const auto [id, error] = OnLoop([core, path] {
      std::string e;
      const int i = core->Captures().Start(path, e);
      return std::make_pair(i, e);
    });
    // An id of 0 means the capture did not start, and the text from the loop thread is raised.
    if (id == 0) RaiseError("Error", error);
    return id;
  }

  pyb::dict CaptureStop(int id) {
    auto core = Core();
    const CaptureResult r = OnLoop([core, id] { return core->Captures().Stop(id); });
    return pyb::dict("path"_a = r.Path, "written"_a = r.Written, "dropped"_a = r.Dropped, "error"_a = r.Error);
  }

  // ----- the simulated unit -----

  std::shared_ptr<sim::SimulatedMpu> Sim() {
    if (Shared().State().Closed) RaiseError("Error", "the unit is closed");
    auto core = Core();
    // SimulatedUnit is empty for real hardware. The simulator object is fetched on the loop
    // thread, and the Sim* methods below then call it from the calling thread with the GIL
    // released.
    auto unit = OnLoop([core] { return core->SimulatedUnit(); });
    if (!unit) RaiseError("Error", "this is not a simulated unit");
    return unit;
  }

  void SimInject(const std::string& text) {
    const sim::Fault fault = ParseFaultOrRaise(text);
    auto unit = Sim();
    pyb::gil_scoped_release release;
    unit->Inject(fault);
  }

  void SimScenario(const std::vector<std::pair<int, std::string>>& steps) {
    std::vector<sim::ScenarioStep> parsed;
    for (const auto& [at, text] : steps) {
      // Each step must lie between 0 and kMaxScenarioTime; the limit on the number of steps is
      // checked only once all of them have parsed.
      if (at < 0 || std::chrono::milliseconds(at) > sim::kMaxScenarioTime)
        RaiseValue("scenario step '" + text + "': " + std::to_string(at) + " ms is outside 0.." +
                   std::to_string(sim::kMaxScenarioTime.count()));
      parsed.push_back({std::chrono::milliseconds(at), ParseFaultOrRaise(text)});
    }
    if (parsed.size() > sim::kMaxScenarioSteps)
      RaiseValue("a scenario has at most " + std::to_string(sim::kMaxScenarioSteps) + " steps");
    // stable_sort keeps steps with equal times in the order they were given.
    std::stable_sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) { return a.At < b.At; });
    auto unit = Sim();
    pyb::gil_scoped_release release;
    unit->RunScenario(std::move(parsed));
  }

  void SimUnplug() {
    auto unit = Sim();
    pyb::gil_scoped_release release;
    unit->Unplug();
  }
  void SimReplug() {
    auto unit = Sim();
    pyb::gil_scoped_release release;
    unit->Replug();
  }
  void SimClear() {
    auto unit = Sim();
    pyb::gil_scoped_release release;
    unit->ClearFaults();
  }

  pyb::dict SimProfile() {
    auto core = Core();
    const sim::UnitProfile p = OnLoop([core] { return core->Profile(); });
    // Called only for its check, so a real unit raises even though its profile could be read.
    Sim();
    const sim::SimulatorConfig& c = p.Config;
    // Each packet size is the page size times that kind's page count.
    return pyb::dict("name"_a = p.Name, "summary"_a = p.Summary, "serial"_a = c.SerialNumber,
                     "control_packet_size"_a = c.PacketPageSize * c.ControlPages,
                     "data_packet_size"_a = c.PacketPageSize * c.DataPages,
                     "aux_packet_size"_a = c.PacketPageSize * c.AuxPages, "report_revision"_a = c.ReportRevision,
                     "host_firmware"_a = pyb::make_tuple(c.HostFirmwareMajor, c.HostFirmwareMinor),
                     "answer_latency_ms"_a = c.AnswerLatency.count(),
                     "metering_interval_ms"_a = c.MeteringInterval.count(),
                     "program_erase_ms"_a = c.ProgramEraseTime.count(),
                     "program_block_ms"_a = c.ProgramBlockTime.count(), "session_lease_ms"_a = c.SessionLease.count());
  }

  pyb::dict SimStatus() {
    auto unit = Sim();
    sim::SimulatorStatus s;
    {
      pyb::gil_scoped_release release;
      // Sync is called before reading the status, and the GIL is released for both calls.
      unit->Sync();
      s = unit->Status();
    }
    return pyb::dict("attached"_a = s.Attached, "host_open"_a = s.HostOpen, "handshake_done"_a = s.HandshakeDone,
                     "session_active"_a = s.SessionActive, "session_key"_a = s.SessionKey,
                     "mass_update_active"_a = s.MassUpdateActive, "write_unlocked"_a = s.WriteUnlocked,
                     "programming"_a = s.Programming, "config_version"_a = s.ConfigVersion,
                     "packets_received"_a = s.PacketsReceived, "packets_ignored"_a = s.PacketsIgnored,
                     "reboots"_a = s.Reboots, "metering_packets_sent"_a = s.MeteringPacketsSent,
                     "silent"_a = s.Silent, "answers_dropped"_a = s.AnswersDropped, "answers_lost"_a = s.AnswersLost,
                     "faults_armed"_a = s.FaultsArmed, "scenario_steps_left"_a = s.ScenarioStepsLeft);
  }

  pyb::bytes SimFirmwareImage(int firmwareId) {
    auto unit = Sim();
    std::vector<std::uint8_t> image;
    {
      pyb::gil_scoped_release release;
      unit->Sync();
      image = unit->FirmwareImage(static_cast<std::uint8_t>(firmwareId));
    }
    return pyb::bytes(reinterpret_cast<const char*>(image.data()), image.size());
  }

 private:
  std::shared_ptr<HostedUnit> FUnit;
  std::uint64_t FSendFailuresRaised = 0;
};

std::shared_ptr<PyUnit> OpenUnit(const pyb::dict& o, double handshakeTimeoutS) {
  OpenOptions options;
  options.Simulator = o["simulator"].cast<bool>();
  options.Profile = o["profile"].cast<std::string>();
  // Faults are steps at time 0. They are added before the scenario steps, so the stable sort below
  // keeps them ahead of scenario steps that also start at 0.
  for (const std::string& text : o["faults"].cast<std::vector<std::string>>())
    options.Steps.push_back({std::chrono::milliseconds(0), ParseFaultOrRaise(text)});
  for (const auto& [at, text] : o["scenario"].cast<std::vector<std::pair<int, std::string>>>()) {
    if (at < 0 || std::chrono::milliseconds(at) > sim::kMaxScenarioTime)
      RaiseValue("scenario step '" + text + "': " + std::to_string(at) + " ms is outside 0.." +
                 std::to_string(sim::kMaxScenarioTime.count()));
    options.Steps.push_back({std::chrono::milliseconds(at), ParseFaultOrRaise(text)});
  }
  // The limit counts faults and scenario steps together.
  if (options.Steps.size() > sim::kMaxScenarioSteps)
    RaiseValue("at most " + std::to_string(sim::kMaxScenarioSteps) + " faults and scenario steps");
  std::stable_sort(options.Steps.begin(), options.Steps.end(), [](const auto& a, const auto& b) { return a.At < b.At; });
  // Any fault or scenario step without the simulator is refused before anything is opened.
  if (!options.Simulator && !options.Steps.empty()) RaiseValue("faults and scenarios need the simulated unit");
  options.Selector.SerialNumber = o["serial"].cast<std::string>();
  options.Selector.BusPath = o["device"].cast<std::string>();
  options.AutoReconnect = o["auto_reconnect"].cast<bool>();
  const int interval = o["reconnect_interval"].cast<int>();
  if (interval < 1 || interval > 60) RaiseValue("reconnect_interval: " + std::to_string(interval) + " is outside 1..60 s");
  options.ReconnectIntervalS = static_cast<std::uint32_t>(interval);
  options.AutoLogon = o["auto_logon"].cast<bool>();
  options.CheckHostFirmware = o["check_host_firmware"].cast<bool>();
  options.CapturePath = o["capture"].cast<std::string>();

  auto shared = std::make_shared<UnitShared>();
  // Starts the loop thread, or raises Error when the module has shut down, before any object is
  // made.
  Loop();
  // The core is created on the loop thread, where all its Qt objects must live.
  auto core = OnLoop([shared, options] { return std::make_shared<UnitCore>(shared, options); });
  auto hosted = std::make_shared<HostedUnit>(shared, core);
  // The PyUnit exists before the open starts, so if Open or the handshake raises, dropping it
  // releases the core through PyUnit's destructor.
  auto unit = std::make_shared<PyUnit>(hosted);
  const OpenOutcome outcome = OnLoop([core] {
    OpenOutcome r;
    r.Started = core->Open(r.Error, r.Code, r.OpenErrno);
    return r;
  });
  if (!outcome.Started) RaiseOpenFailure(outcome);
  AwaitHandshake(hosted, handshakeTimeoutS);
  return unit;
}

pyb::list ListUnits(std::optional<std::string> simulator) {
  struct Entry {
    std::string Serial, BusPath, Identity, Manufacturer, Description;
    int Bus = 0, Address = 0;
    bool Simulated = false;
  };
  struct Listing {
    std::string Error;
    bool Listed = false;
    std::vector<Entry> Entries;
  };
  const Listing l = OnLoop([simulator] {
    Listing out;
    // The first named profile is used unless a simulator profile is named. Any value of
    // `simulator`, even an empty string, includes the simulated unit; None lists real units only.
    sim::UnitProfile profile = sim::NamedProfiles().front();
    if (simulator && !simulator->empty()) {
      QString why;
      const auto p = sim::ResolveProfile(QString::fromStdString(*simulator), why);
      if (!p) {
        out.Error = why.toStdString();
        return out;
      }
      profile = *p;
    }
    const auto driver = usb::MakeProgramDriver(simulator.has_value(), profile.Config);
    const auto list = driver->ListDevices();
    // A driver that cannot list devices leaves Listed false, which raises the device-list error
    // below; an empty but successful list returns [].
    if (!list) return out;
    out.Listed = true;
    const auto* composite = dynamic_cast<const usb::CompositeDriver*>(driver.get());
    for (const usb::DeviceListEntry& e : *list) {
      // Only devices with the component's default vendor and product ids are listed.
      if (e.VendorId != TAldraneMPU::kDefaultVendorId || e.ProductId != TAldraneMPU::kDefaultProductId) continue;
      Entry x;
      x.Serial = e.SerialNumber;
      x.BusPath = e.InstanceId;
      x.Identity = UnitIdentity(e);
      x.Manufacturer = e.Manufacturer;
      x.Description = e.Description;
      x.Bus = e.BusNumber;
      x.Address = e.DeviceAddress;
      // A device is marked simulated only when the driver is a composite one and the simulated
      // part owns that device.
      x.Simulated = composite && composite->Simulated() && usb::IsOwnedBy(e, composite->Simulated().get());
      out.Entries.push_back(x);
    }
    return out;
  });
  if (!l.Error.empty()) RaiseValue(l.Error);
  if (!l.Listed) RaiseError("Error", DeviceErrorText(MPU_ERR_DEVICE_LIST, 1).toStdString());
  pyb::list out;
  for (const Entry& e : l.Entries)
    out.append(pyb::dict("serial"_a = e.Serial, "bus_path"_a = e.BusPath, "identity"_a = e.Identity,
                         "manufacturer"_a = e.Manufacturer, "description"_a = e.Description, "bus"_a = e.Bus,
                         "address"_a = e.Address, "simulated"_a = e.Simulated));
  return out;
}

// ----- snapshots without a unit -----

using SnapshotPtr = std::shared_ptr<snapshot::Snapshot>;
using PlanPtr = std::shared_ptr<snapshot::ApplyPlan>;

pyb::object FileValue(const snapshot::SettingDef& def, const std::optional<snapshot::Value>& v) {
  // An unset value gives None; bool and text settings are returned as they are.
  if (!v) return pyb::none();
  switch (def.Kind) {
    case snapshot::ValueKind::Bool: return pyb::bool_(v->Number != 0);
    case snapshot::ValueKind::Text: return pyb::str(v->Text);
    case snapshot::ValueKind::Int: break;
  }
  const double n = snapshot::FileNumber(def, v->Number);
  // Integer settings are scaled for the file form. With Scale 1 the result is rounded to a Python
  // int; any other scale gives a float.
  if (def.Scale == 1) return pyb::int_(static_cast<long long>(std::llround(n)));
  return pyb::float_(n);
}

pyb::list Incomplete(const snapshot::Snapshot& s) {
  pyb::list out;
  for (snapshot::Family f : s.IncompleteFamilies()) {
    const snapshot::FamilyState& st = s.State(f);
    out.append(pyb::dict("family"_a = std::string(snapshot::FamilyKey(f)), "asked"_a = st.Asked, "note"_a = st.Note,
                         "missing"_a = st.Missing));
  }
  return out;
}

pyb::list DiffRows(const snapshot::Snapshot& a, const snapshot::Snapshot& b) {
  const snapshot::Catalogue& cat = snapshot::Catalogue::Get();
  pyb::list out;
  for (const snapshot::Row& r : snapshot::Diff(a, b)) {
    const snapshot::SettingDef& def = cat.Setting(r.Setting);
    // An absent value is shown as "-" in the text columns, while the value columns get None.
    auto text = [&](const std::optional<snapshot::Value>& v) { return v ? snapshot::FormatValue(def, *v) : std::string("-"); };
    out.append(pyb::dict("path"_a = def.Path, "family"_a = std::string(snapshot::FamilyKey(def.Fam)),
                         "a"_a = FileValue(def, r.A), "b"_a = FileValue(def, r.B), "a_text"_a = text(r.A),
                         "b_text"_a = text(r.B)));
  }
  return out;
}

}  // namespace
}  // namespace mpu::py

PYBIND11_MODULE(_core, m) {
  using namespace mpu;
  using namespace mpu::py;
  m.doc() = "The C++ core of aldrane_mpu (use the aldrane_mpu package).";

  // Lists the command table with each parameter described by ParamDict, nested items included.
  m.def("commands", [] {
    pyb::list out;
    for (const cmd::CommandDef& c : cmd::CommandTable()) {
      pyb::list params;
      for (const cmd::ParamDef& p : c.Params) params.append(ParamDict(p));
      out.append(pyb::dict("name"_a = std::string(c.Name), "opcode"_a = c.Opcode, "summary"_a = std::string(c.Summary),
                           "opcode_name"_a = std::string(CommandOpcodeName(c.Opcode)), "params"_a = params));
    }
    return out;
  });
  m.def("command_frame", [](const std::string& name, const pyb::sequence& values) {
    return FrameBytes(CommandFrame(name, values));
  });
  // A frame decoded outside a unit gets time 0.0 and seq 0.
  m.def("decode_report", [](const pyb::bytes& frame) {
    const std::string b = frame;
    return DecodeReport(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), 0.0, 0);
  });
  m.def("meter_names", [] {
    pyb::list out;
    // Indexes 0 to 255 without a name are left out, as in Unit.meters.
    for (int i = 0; i < 256; ++i)
      if (!MeterName(i).empty()) out.append(pyb::make_tuple(i, std::string(MeterName(i))));
    return out;
  });
  m.def("profiles", [] {
    pyb::list out;
    for (const sim::UnitProfile& p : sim::NamedProfiles())
      out.append(pyb::dict("name"_a = p.Name, "summary"_a = p.Summary, "serial"_a = p.Config.SerialNumber));
    return out;
  });
  m.def("fault_kinds", [] {
    pyb::list out;
    for (const sim::FaultKindInfo& k : sim::FaultKinds()) {
      pyb::list params;
      for (const sim::FaultParameter& p : k.Parameters)
        params.append(pyb::make_tuple(std::string(p.Name), std::string(p.Meaning)));
      out.append(pyb::dict("name"_a = std::string(k.Name), "summary"_a = std::string(k.Summary), "params"_a = params));
    }
    return out;
  });
  // Parses the fault and writes it back as text, so the caller sees how it was understood; bad
  // text raises ValueError.
  m.def("parse_fault", [](const std::string& text) { return sim::FaultText(ParseFaultOrRaise(text)); });
  m.def("parse_scenario", [](const std::string& text) {
    std::string why;
    const auto steps = sim::ParseScenario(text, why);
    if (!steps) RaiseValue(why);
    std::vector<std::pair<long long, std::string>> out;
    for (const sim::ScenarioStep& s : *steps) out.emplace_back(s.At.count(), sim::FaultText(s.What));
    return out;
  });
  m.def("list_units", &ListUnits, "simulator"_a = pyb::none());
  m.def("open_unit", &OpenUnit, "options"_a, "handshake_timeout"_a);
  m.def("shutdown", [] {
    // Shutdown may wait up to 5 s for the close hooks and the loop thread, so the GIL is released;
    // afterwards every call that needs the loop raises Error.
    pyb::gil_scoped_release release;
    LoopThread::Shutdown(5000);
  });
  m.def("loop_info", [] {
    // Starts the loop thread if it is not running yet.
    LoopThread& loop = Loop();
    return pyb::dict("start_ms"_a = loop.StartMilliseconds(), "owns_application"_a = loop.OwnsApplication());
  });
  m.def("monotonic", &MonotonicSeconds);
  m.def("health_items", [] {
    pyb::list rails, selfTests, supplies;
    for (const SupplyRailItem& r : kSupplyRails)
      rails.append(pyb::make_tuple(static_cast<int>(r.Rail), r.GoodBit, std::string(r.Caption)));
    for (std::string_view c : kSelfTestCaptions) selfTests.append(std::string(c));
    for (std::string_view s : kSupplyNames) supplies.append(std::string(s));
    return pyb::dict("rails"_a = rails, "self_tests"_a = selfTests, "not_fitted"_a = kSelfTestNotFitted,
                     "supplies"_a = supplies);
  });
  m.def("default_firmware_file_name", [](int id, unsigned major, unsigned minor, unsigned build) {
    // Firmware id 0 is accepted here, while an upload takes only 1..255.
    if (id < 0 || id > 255) RaiseValue("firmware_id: " + std::to_string(id) + " is outside 0..255");
    return DefaultFirmwareFileName(static_cast<std::uint8_t>(id), major, minor, build);
  });
  m.def("save_firmware_image", [](const std::string& path, const pyb::bytes& data) {
    const std::string bytes = data;
    std::string error;
    bool ok = false;
    {
      // The file is written with the GIL released.
      pyb::gil_scoped_release release;
      ok = SaveFirmwareImage(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), error);
    }
    if (!ok) RaiseError("Error", "File write error: " + error + " \"" + path + "\"");
  });
  m.def("load_firmware_image", [](const std::string& path) {
    FirmwareImageLoad load;
    {
      pyb::gil_scoped_release release;
      load = LoadFirmwareImage(path, kMaxFirmwareImageSize);
    }
    switch (load.Result) {
      case FirmwareImageLoad::Status::Ok: break;
      case FirmwareImageLoad::Status::OpenFailed:
      case FirmwareImageLoad::Status::ReadFailed:
        // errno is set from the loader's result, so PyErr_SetFromErrnoWithFilename builds the
        // matching OSError with the path.
        errno = load.SystemError;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw pyb::error_already_set();
      case FirmwareImageLoad::Status::Empty: RaiseValue(path + ": image file is empty");
      case FirmwareImageLoad::Status::TooLarge:
        RaiseError("Error", path + ": " + DeviceErrorText(MPU_ERR_IMAGE_TOO_LARGE, 1).toStdString());
    }
    return pyb::bytes(reinterpret_cast<const char*>(load.Data.data()), load.Data.size());
  });

  pyb::class_<snapshot::Snapshot, SnapshotPtr>(m, "Snapshot")
      .def_property_readonly("complete", &snapshot::Snapshot::Complete)
      .def_property_readonly("setting_count", &snapshot::Snapshot::ValueCount)
      .def_property_readonly("unit_serial", [](const snapshot::Snapshot& s) { return s.Unit.Serial; })
      .def_property_readonly("usb_serial", [](const snapshot::Snapshot& s) { return s.Unit.UsbSerial; })
      .def_property_readonly("unit_type", [](const snapshot::Snapshot& s) { return s.Unit.Type; })
      .def_property_readonly("taken", [](const snapshot::Snapshot& s) { return s.Taken; })
      .def_property_readonly("incomplete", [](const snapshot::Snapshot& s) { return Incomplete(s); })
      .def("values", [](const snapshot::Snapshot& s) {
        const snapshot::Catalogue& cat = snapshot::Catalogue::Get();
        pyb::dict out;
        // Only settings that hold a value are included, and the index is bounded by both the
        // snapshot and the catalogue.
        for (std::size_t i = 0; i < s.Values.size() && i < cat.Size(); ++i)
          if (s.Values[i]) out[pyb::str(cat.Setting(i).Path)] = FileValue(cat.Setting(i), s.Values[i]);
        return out;
      });
  m.def("snapshot_load", [](const std::string& path) {
    // The file is read on the loop thread and waited for in slices, so Ctrl-C can end the wait.
    const auto r = OnLoop([path] { return snapshot::LoadSnapshotFile(path); });
    if (!r.Snap) RaiseValue(path + ": not a snapshot that can be used: " + r.Error);
    return std::make_shared<snapshot::Snapshot>(*r.Snap);
  });
  m.def("snapshot_save", [](const SnapshotPtr& s, const std::string& path) {
    const std::string error = OnLoop([s, path] { return snapshot::SaveSnapshotFile(path, *s); });
    if (!error.empty()) RaiseError("Error", error);
  });
  m.def("snapshot_diff", [](const SnapshotPtr& a, const SnapshotPtr& b) { return DiffRows(*a, *b); });

  pyb::class_<snapshot::ApplyPlan, PlanPtr>(m, "ApplyPlan")
      .def_property_readonly("warnings", [](const snapshot::ApplyPlan& p) { return p.Warnings; })
      .def_property_readonly("change_count", &snapshot::ApplyPlan::ChangeCount)
      .def_property_readonly("commands",
                             [](const snapshot::ApplyPlan& p) {
                               std::vector<std::string> out;
                               for (const auto& c : p.Commands) out.push_back(snapshot::DescribeCommand(c));
                               return out;
                             })
      .def_property_readonly("changed_paths",
                             [](const snapshot::ApplyPlan& p) {
                               const snapshot::Catalogue& cat = snapshot::Catalogue::Get();
                               std::vector<std::string> out;
                               // One flat list of the paths of every change in every command, in
                               // plan order.
                               for (const auto& c : p.Commands)
                                 for (const auto& ch : c.Changes) out.push_back(cat.Setting(ch.Setting).Path);
                               return out;
                             })
      .def_property_readonly("skipped", [](const snapshot::ApplyPlan& p) {
        const snapshot::Catalogue& cat = snapshot::Catalogue::Get();
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& s : p.Skipped) out.emplace_back(cat.Setting(s.Setting).Path, s.Reason);
        return out;
      });
  m.def("snapshot_plan", [](const SnapshotPtr& file, const SnapshotPtr& unit) {
    // The plan holds the commands that bring the unit's settings to the file's; its `skipped`
    // entries give the reason for each setting left out.
    return std::make_shared<snapshot::ApplyPlan>(snapshot::MakeApplyPlan(*file, *unit));
  });

  // The low-level Unit type; the Python package wraps it with the friendlier API.
  pyb::class_<PyUnit, std::shared_ptr<PyUnit>>(m, "Unit")
      .def("close", &PyUnit::Close)
      .def("state", &PyUnit::State)
      .def("identity", &PyUnit::Identity)
      .def("logon", &PyUnit::Logon, "key"_a, "timeout"_a)
      .def("logoff", &PyUnit::Logoff)
      .def("reconnect", &PyUnit::Reconnect, "timeout"_a)
      .def("send_command", &PyUnit::SendCommand, "name"_a, "values"_a)
      .def("send_raw", &PyUnit::SendRaw, "opcode"_a, "payload"_a, "revision"_a, "payload_len"_a)
      .def("report_position", &PyUnit::ReportPosition)
      .def("event_position", &PyUnit::EventPosition)
      .def("wait_report", &PyUnit::WaitReport, "position"_a, "timeout"_a, "until_lost"_a = false)
      .def("wait_event", &PyUnit::WaitEvent, "position"_a, "timeout"_a)
      .def("reports_since", &PyUnit::ReportsSince, "position"_a, "max"_a)
      .def("events_since", &PyUnit::EventsSince, "position"_a, "max"_a)
      .def("meters", &PyUnit::Meters, "timeout"_a)
      .def("firmware_upload", &PyUnit::FirmwareUpload, "firmware_id"_a, "inactivity"_a, "progress"_a)
      .def("firmware_download", &PyUnit::FirmwareDownload, "firmware_id"_a, "device_id"_a, "version"_a, "data"_a,
           "inactivity"_a, "progress"_a)
      .def("firmware_program", &PyUnit::FirmwareProgram, "firmware_id"_a, "device_id"_a, "inactivity"_a, "progress"_a)
      .def("firmware_versions", &PyUnit::FirmwareVersions, "timeout"_a)
      .def("firmware_list", &PyUnit::FirmwareList)
      .def("console_count", &PyUnit::ConsoleCount)
      .def("take_snapshot", &PyUnit::TakeSnapshot, "answer_timeout_ms"_a, "progress"_a)
      .def("apply_plan", &PyUnit::Apply, "plan"_a, "answer_timeout_ms"_a, "progress"_a)
      .def("capture_start", &PyUnit::CaptureStart, "path"_a)
      .def("capture_stop", &PyUnit::CaptureStop, "id"_a)
      .def("sim_inject", &PyUnit::SimInject, "fault"_a)
      .def("sim_scenario", &PyUnit::SimScenario, "steps"_a)
      .def("sim_unplug", &PyUnit::SimUnplug)
      .def("sim_replug", &PyUnit::SimReplug)
      .def("sim_clear", &PyUnit::SimClear)
      .def("sim_profile", &PyUnit::SimProfile)
      .def("sim_status", &PyUnit::SimStatus)
      .def("sim_firmware_image", &PyUnit::SimFirmwareImage, "firmware_id"_a);
}
