// TFramesModel: the table of captured packets behind the Frames monitor.
// It owns the frame store (a ring of at most Limit() packets) and the list
// of the rows the filter shows; cells are worked out when the view asks for
// them, so a million packets cost only their store.
#pragma once

#include <QAbstractTableModel>
#include <QCache>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

#include "capture/frame_filter.h"
#include "capture/frame_store.h"

namespace mpu::monitor {

class TFramesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { colIndex, colTime, colClock, colDir, colEndpoint, colName, colLength, colSummary, colCount };
  static constexpr std::size_t kDefaultLimit = 1000000;

  explicit TFramesModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Adds packets; shown at once unless held (pause).
  void Append(const capture::StoredFrame& frame, std::span<const std::uint8_t> bytes);
  // Shows the rows of the packets added since the last call (one insertion
  // for a whole batch). Call after a batch of Append.
  void Publish();

  // Held: packets are kept but not shown until released.
  void SetHeld(bool held);
  bool Held() const { return FHeld; }
  // Packets added while held (shown when released).
  std::uint64_t HeldCount() const { return FHeldCount; }

  void SetFilter(const capture::TFrameFilter& filter);
  const capture::TFrameFilter& Filter() const { return FFilter; }

  void Clear();
  // Replaces every packet with those of `store` (a file opened).
  void Load(capture::TFrameStore&& store);

  const capture::TFrameStore& Store() const { return FStore; }
  void SetLimit(std::size_t frames);

  // The packet number of a row.
  std::uint64_t FrameAt(int row) const { return FRows[static_cast<std::size_t>(row)]; }
  // The row of a packet number, or -1 when it is not shown.
  int RowOf(std::uint64_t frame) const;
  // The packet's bytes.
  std::span<const std::uint8_t> Bytes(std::uint64_t frame, std::vector<std::uint8_t>& scratch) const {
    return FStore.Bytes(frame, scratch);
  }
  // The time the relative times count from (the first packet).
  std::int64_t Origin() const { return FOrigin; }

  // Metering blocks among the packets held, and of them hidden by the filter.
  std::uint64_t MeteringCount() const { return FMetering; }
  std::uint64_t HiddenMeteringCount() const { return FFilter.Metering ? 0 : FMetering; }

  // The row's cells as text, separated by tabs.
  QString RowText(int row) const;
  // A row after (or before) `from` whose name or summary contains `text`;
  // -1 when none. Wraps around.
  int Find(const QString& text, int from, bool forward) const;

 private:
  // A row's cells, worked out once while the row is among the recent ones.
  struct RowCache {
    QString Cells[colCount];
    bool Problem = false;
    bool In = false;
  };
  const RowCache& Row(std::uint64_t frame) const;
  void Rebuild();
  void DropEvictedRows();

  capture::TFrameStore FStore;
  capture::TFrameFilter FFilter;
  std::deque<std::uint64_t> FRows;  // shown packet numbers, ascending
  std::uint64_t FPublished = 0;     // packets up to here have been considered for rows
  bool FHeld = false;
  std::uint64_t FHeldCount = 0;
  std::uint64_t FMetering = 0;
  std::int64_t FOrigin = 0;
  bool FOriginSet = false;
  std::uint64_t FBase = 0;  // the packet shown as No. 1
  mutable QCache<std::uint64_t, RowCache> FCache{4096};
  mutable std::vector<std::uint8_t> FScratch;
};

}  // namespace mpu::monitor
