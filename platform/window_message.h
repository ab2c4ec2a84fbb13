// Window messages between processes: a 12-byte datagram (message, wParam,
// lParam, each a little-endian 32-bit value) sent without blocking to the
// AF_UNIX datagram socket "$ALDR_WND_<handle>$" in the abstract namespace.
// As with a message posted to a window that is gone, errors are ignored.
// Anyone on the machine can post to that name, so the receiver looks at who
// sent each message (the kernel's credentials of the sender) and takes only
// those of the users it accepts, this process's own user unless told.
#pragma once

#include <QObject>

#include <sys/types.h>

#include <cstdint>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

class QSocketNotifier;

namespace mpu::platform {

inline constexpr std::size_t kWindowMessageSize = 12;

// The abstract socket name of a window handle, without the leading NUL.
std::string WindowSocketName(std::uint32_t handle);

// Posts the message; false when it could not be sent (nobody listens, the
// receiver's queue is full).
bool PostWindowMessage(std::uint32_t handle, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);

// Posts the same message to every handle, through one socket kept by the
// calling thread and as few system calls as the receivers allow; a handle
// nobody listens on is skipped. Returns how many were sent.
std::size_t PostWindowMessages(std::span<const std::uint32_t> handles, std::uint32_t message, std::uint32_t wParam,
                               std::uint32_t lParam);

// Receives the messages posted to one window handle, on the thread that
// created it.
class WindowMessageReceiver : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam)>;

  // Binds the socket of `handle`; Listening() tells whether that worked (a
  // handle already taken by a live receiver cannot be bound twice).
  WindowMessageReceiver(std::uint32_t handle, Handler handler, QObject* parent = nullptr);
  ~WindowMessageReceiver() override;

  bool Listening() const { return fd_ >= 0; }
  std::uint32_t Handle() const { return handle_; }

  // The users whose messages are taken (this process's user unless set);
  // messages of anyone else are dropped unread by the handler.
  void SetAcceptedSenders(std::vector<uid_t> users) { accepted_ = std::move(users); }
  // Messages dropped for their sender since creation.
  std::uint64_t Rejected() const { return rejected_; }

  // Messages read in one turn of the event loop: a flood waits for the
  // loop's other work.
  static constexpr int kReadBatch = 64;

 private:
  void ReadPending();

  std::uint32_t handle_;
  Handler handler_;
  std::vector<uid_t> accepted_;
  std::uint64_t rejected_ = 0;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

// Runs an action at most once per interval: a request runs it at once,
// requests within the interval after that run are dropped. For requests
// that may come in floods (raising a window): one run per burst.
class CoalescedCall {
 public:
  CoalescedCall(std::function<void()> action, std::chrono::milliseconds interval)
      : action_(std::move(action)), interval_(interval) {}
  void Request();
  // The next request runs whatever the interval (what the action does has
  // been undone meanwhile: the window was minimised again).
  void Reset() { runs_since_reset_ = 0; }
  // Runs and dropped requests since creation.
  std::uint64_t Runs() const { return runs_; }
  std::uint64_t Dropped() const { return dropped_; }

 private:
  std::function<void()> action_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t runs_ = 0;
  std::uint64_t runs_since_reset_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace mpu::platform
