/*
 * Keeps, per client, a list of shared inputs owned through unique_ptr, so each entry's address
 * stays fixed while the vector grows. Lookups by index or source id hand out those raw pointers,
 * and removal destroys the entry they point to.
 */
#include "ipc/aldrane_server_client.h"

#include <algorithm>

namespace mpu::ipc {

TAldraneServerClient::TAldraneServerClient(TAldraneServerClientType aType, std::uint32_t aId,
                                           bool bMultiStudio, std::uint32_t aHandle, HPIPE aPipe)
    : FClientType(aType),
      FPipeHandle(aPipe),
      FAppHandle(aHandle),
      FConnectTime(QDateTime::currentDateTime()),
      FBroadcastId(aId),
      FMultiStudioMode(bMultiStudio) {}

// The pointer is borrowed from the list and stays valid until that entry is removed.
TAldraneServerVestrelInput* TAldraneServerClient::GetVestrelInput(std::size_t Index) const {
  return Index < FVestrelInputSourceList.size() ? FVestrelInputSourceList[Index].get() : nullptr;
}

TAldraneServerVestrelInput* TAldraneServerClient::FindVestrelInput(std::uint8_t SourceId) const {
  for (const auto& input : FVestrelInputSourceList)
    if (input->FSourceId == SourceId) return input.get();
  return nullptr;
}

TAldraneServerVestrelInput* TAldraneServerClient::AddVestrelInput(std::uint8_t SourceId,
                                                                  TMPU_INSOURCE_MODE Mode) {
  // A repeated source id returns the first entry and keeps its original mode, so each source id
  // appears at most once in the list.
  if (TAldraneServerVestrelInput* existing = FindVestrelInput(SourceId)) return existing;
  FVestrelInputSourceList.push_back(
      std::make_unique<TAldraneServerVestrelInput>(TAldraneServerVestrelInput{SourceId, Mode}));
  return FVestrelInputSourceList.back().get();
}

void TAldraneServerClient::RemoveVestrelInput(const TAldraneServerVestrelInput* aInput) {
  const auto it = std::find_if(FVestrelInputSourceList.begin(), FVestrelInputSourceList.end(),
                               [aInput](const auto& p) { return p.get() == aInput; });
  if (it != FVestrelInputSourceList.end()) FVestrelInputSourceList.erase(it);
}

// An unknown id yields nullptr, which matches no entry, so nothing is removed.
void TAldraneServerClient::RemoveVestrelInput(std::uint8_t SourceId) {
  RemoveVestrelInput(FindVestrelInput(SourceId));
}

}  // namespace mpu::ipc
