// One logged-on client application of the IPC server and what it holds:
// its subscriptions, key groups, shared ("Vestrel") inputs and its last
// record preset request.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/aldrane_ipc_server_types.h"
#include "ipc/sr_async_ipc.h"
#include "protocol/mixer_types.h"

namespace mpu::ipc {

// A shared input source held by a client, with the mode it asked for.
struct TAldraneServerVestrelInput {
  std::uint8_t FSourceId = 0;
  TMPU_INSOURCE_MODE FMode = MPU_ISRC_MODE_SYSTEM;
};

// The client's last record preset request.
struct TAldraneServerRecordPresetRequest {
  std::int32_t FStatus = 0;
  std::int32_t FPresetId = 0;
  std::int32_t FRecordConfig = 0;
  std::int32_t FParam1 = 0;
  std::int32_t FParam2 = 0;
  std::int32_t FParam3 = 0;
  QString FStrParam1;
  std::uint8_t FOutputSourceId = 0;
  std::uint8_t FSendSourceId = 0;
  // A start went to the unit and waits for its marker's echo until
  // FAnswerDeadline: only a pending request is answered by an echo.
  bool FAnswerPending = false;
  std::chrono::steady_clock::time_point FAnswerDeadline{};
};

class TAldraneServerClient {
 public:
  // aId is the broadcast id; the connect time is the time of creation.
  TAldraneServerClient(TAldraneServerClientType aType, std::uint32_t aId, bool bMultiStudio,
                       std::uint32_t aHandle, HPIPE aPipe);

  TAldraneServerClientType ClientType() const { return FClientType; }
  HPIPE PipeHandle() const { return FPipeHandle; }
  std::uint32_t AppHandle() const { return FAppHandle; }
  const QDateTime& ConnectTime() const { return FConnectTime; }
  std::uint32_t BroadcastId() const { return FBroadcastId; }
  bool MultiStudioMode() const { return FMultiStudioMode; }
  // On-air clients (types 1 and 2) get the host window's own messages.
  bool IsOnAirClient() const { return FClientType == pctOnAirEnt || FClientType == pctOnAirPro; }

  std::uint32_t MeteringHandle = 0;
  std::uint32_t MeteringNotificationType = IPC_NOTIFY_NONE;
  std::uint32_t MenuKeysHandle = 0;
  std::uint32_t MenuKeysNotificationType = IPC_NOTIFY_NONE;
  std::uint32_t PreviewKeysHandle = 0;
  std::uint32_t PreviewKeysNotificationType = IPC_NOTIFY_NONE;
  bool DTXMode = false;
  bool LiveLogAquired = false;
  bool HealthNotifications = false;
  TAldraneServerRecordPresetRequest RecordPresetInfo;

  // ----- shared inputs, in the order they were taken -----
  std::size_t VestrelInputCount() const { return FVestrelInputSourceList.size(); }
  // nullptr when Index is out of range.
  TAldraneServerVestrelInput* GetVestrelInput(std::size_t Index) const;
  TAldraneServerVestrelInput* VestrelInputs(std::size_t Index) const { return GetVestrelInput(Index); }
  // The existing entry for the source, unchanged, or a new one at the end.
  TAldraneServerVestrelInput* AddVestrelInput(std::uint8_t SourceId, TMPU_INSOURCE_MODE Mode);
  TAldraneServerVestrelInput* FindVestrelInput(std::uint8_t SourceId) const;
  void RemoveVestrelInput(const TAldraneServerVestrelInput* aInput);
  // The first entry of the source.
  void RemoveVestrelInput(std::uint8_t SourceId);

 private:
  TAldraneServerClientType FClientType;
  std::vector<std::unique_ptr<TAldraneServerVestrelInput>> FVestrelInputSourceList;
  HPIPE FPipeHandle;
  std::uint32_t FAppHandle;
  QDateTime FConnectTime;
  std::uint32_t FBroadcastId;
  bool FMultiStudioMode;
};

}  // namespace mpu::ipc
