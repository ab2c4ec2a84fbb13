/*
 * Backs the Frames table. Append only stores each captured packet in FStore and counts metering
 * blocks; Publish later turns the packets added since FPublished into rows that pass FFilter, with
 * one insertion per batch. FRows holds the shown packet numbers in ascending order, and rows leave
 * from its front when the store evicts its oldest packets. Cell text is worked out lazily in Row
 * and kept in FCache, keyed by packet number. SetFilter and Load rebuild FRows from the whole
 * store, and while held, Publish only counts the packets that are waiting.
 */
#include "monitor/frames_model.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

#include "capture/frame_text.h"
#include "protocol/frame_decoder.h"
#include "protocol/mixer_types.h"

namespace mpu::monitor {
namespace {

// The size is passed along with the data, so the view needs no terminating zero.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A metering block is a packet on pipe 0x82 whose first byte is MPU_PKT_METERING. Only the first
// byte is read, so callers may pass just the packet's head; empty bytes never count.
bool IsMetering(const capture::StoredFrame& f, std::span<const std::uint8_t> head) {
  return f.Endpoint == 0x82 && !head.empty() && head[0] == MPU_PKT_METERING;
}

}  // namespace

TFramesModel::TFramesModel(QObject* parent) : QAbstractTableModel(parent) {
  FFilter.Metering = false;  // metering blocks are counted, not shown, until asked for
  FStore.SetLimit(kDefaultLimit);
}

// Flat table: a valid parent index has no child rows.
int TFramesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TFramesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TFramesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The order must match the Column enum, because section indexes this array directly.
  static const char* const kNames[colCount] = {"No.", "Time", "Clock", "Dir", "Pipe", "Name", "Length", "Summary"};
  return section >= 0 && section < colCount ? QString(kNames[section]) : QVariant();
}

// Returns the cached cells of a packet, or computes and caches them. The reference points into
// FCache, whose next insertion may delete it, so use it before the next call to Row.
const TFramesModel::RowCache& TFramesModel::Row(std::uint64_t frame) const {
  if (const RowCache* hit = FCache.object(frame)) return *hit;
  auto* row = new RowCache;
  const capture::StoredFrame& f = FStore.At(frame);
  // Bit 0x80 of the endpoint address marks an IN transfer (unit to host), as in USB endpoint
  // addresses.
  row->In = (f.Endpoint & 0x80) != 0;
  // Numbering counts from FBase, so after Clear the first new packet shows as 1 while packet
  // numbers keep rising. Example: FBase 500 and frame 502 show No. 3.
  row->Cells[colIndex] = QString::number(frame - FBase + 1);
  row->Cells[colTime] = Text(capture::RelativeTimeText(f.TimeUs, FOrigin));
  row->Cells[colClock] = Text(capture::TimeOfDayText(f.TimeUs));
  row->Cells[colDir] = capture::DirectionText(f.Endpoint);
  row->Cells[colEndpoint] = Text(capture::EndpointText(f.Endpoint));
  row->Cells[colLength] = QString::number(f.Length);
  // A non-empty status means the transfer itself failed, so its bytes are not decoded and the
  // status becomes the summary.
  const std::string status = capture::StatusText(f);
  if (!status.empty()) {
    row->Cells[colName] = row->In ? "READ FAILED" : "WRITE FAILED";
    row->Cells[colSummary] = Text(status);
    row->Problem = true;
  } else {
    const DecodedFrame d = DecodePacket(f.Endpoint, FStore.Bytes(frame, FScratch));
    row->Cells[colName] = Text(d.Name);
    row->Cells[colSummary] = Text(d.Summary());
    row->Problem = !d.Problems.empty();
  }
  // FCache owns row from here on and may delete it once it holds more than its 4096 rows.
  FCache.insert(frame, row);
  return *row;
}

QVariant TFramesModel::data(const QModelIndex& index, int role) const {
  // Guards against a view asking for a row after FRows has shrunk.
  if (!index.isValid() || index.row() >= static_cast<int>(FRows.size())) return {};
  const int column = index.column();
  if (column < 0 || column >= colCount) return {};
  const std::uint64_t frame = FRows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return Row(frame).Cells[column];
    case Qt::TextAlignmentRole:
      if (column == colIndex || column == colTime || column == colLength)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::ForegroundRole: {
      static const QBrush kIn(QColor(0, 110, 40)), kOut(QColor(20, 60, 170)), kProblem(QColor(190, 20, 20));
      // Direction text is coloured by direction, while name and summary turn red for failed
      // transfers and packets with decoding problems.
      if (column == colDir) return Row(frame).In ? kIn : kOut;
      if ((column == colName || column == colSummary) && Row(frame).Problem) return kProblem;
      return {};
    }
    default: return {};
  }
}

// Rows appear only on the next Publish. The first packet after construction, Clear or an empty
// Load sets the origin that relative times count from.
void TFramesModel::Append(const capture::StoredFrame& frame, std::span<const std::uint8_t> bytes) {
  if (!FOriginSet) {
    FOrigin = frame.TimeUs;
    FOriginSet = true;
  }
  if (IsMetering(frame, bytes)) ++FMetering;
  FStore.Append(frame, bytes);
}

// Packet numbers below FStore.Begin() have been evicted. Because FRows is ascending they form a
// prefix, which is removed as one block. Example: with Begin() at 10, FRows 7, 9, 12 loses its
// first two rows.
void TFramesModel::DropEvictedRows() {
  std::size_t gone = 0;
  while (gone < FRows.size() && FRows[gone] < FStore.Begin()) ++gone;
  if (gone == 0) return;
  beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
  FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(gone));
  endRemoveRows();
}

// While held, FPublished stays put, so on release the same loop picks up every waiting packet.
// Starting at max(FPublished, Begin()) skips packets that were evicted before they were ever
// considered. Example: FPublished 100, Begin() 120 and End() 150 consider 120 to 149, and a held
// count would be 30.
void TFramesModel::Publish() {
  if (FHeld) {
    FHeldCount = FStore.End() - std::max(FPublished, FStore.Begin());
    return;
  }
  DropEvictedRows();
  std::vector<std::uint64_t> added;
  const bool decode = FFilter.NeedsDecoding();
  for (std::uint64_t n = std::max(FPublished, FStore.Begin()); n < FStore.End(); ++n) {
    // Filters that need decoding get whole packets; the others get only the first 4 bytes.
    const auto bytes = decode ? FStore.Bytes(n, FScratch) : FStore.Head(n, 4, FScratch);
    if (FFilter.Matches(FStore.At(n), bytes)) added.push_back(n);
  }
  FPublished = FStore.End();
  FHeldCount = 0;
  // The counters are reset first, so an empty batch still clears the held count but sends no
  // insert signals.
  if (added.empty()) return;
  const int first = static_cast<int>(FRows.size());
  // Every new number is at least FPublished, which is above every number already in FRows, so
  // appending keeps FRows ascending for RowOf.
  beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
  FRows.insert(FRows.end(), added.begin(), added.end());
  endInsertRows();
}

// On release, Publish shows everything that waited; on hold, it only measures the backlog.
void TFramesModel::SetHeld(bool held) {
  if (FHeld == held) return;
  FHeld = held;
  Publish();
}

// Refilters every stored packet below FPublished inside a model reset. Packets appended but not
// yet published, or held, are left for the next Publish, so no packet gets two rows.
void TFramesModel::Rebuild() {
  beginResetModel();
  FRows.clear();
  const bool decode = FFilter.NeedsDecoding();
  const std::uint64_t end = std::min(FPublished, FStore.End());
  for (std::uint64_t n = FStore.Begin(); n < end; ++n) {
    const auto bytes = decode ? FStore.Bytes(n, FScratch) : FStore.Head(n, 4, FScratch);
    if (FFilter.Matches(FStore.At(n), bytes)) FRows.push_back(n);
  }
  endResetModel();
}

void TFramesModel::SetFilter(const capture::TFrameFilter& filter) {
  FFilter = filter;
  Rebuild();
}

// FBase and FPublished move to the emptied store's End(), so numbering restarts at 1 and no old
// packet number is considered again.
void TFramesModel::Clear() {
  beginResetModel();
  FStore.Clear();
  FRows.clear();
  FCache.clear();
  FPublished = FStore.End();
  FHeldCount = 0;
  FMetering = 0;
  FOrigin = 0;
  FOriginSet = false;
  FBase = FStore.End();
  endResetModel();
}

// FCache is cleared because its rows belong to the old store's packet numbers. The limit is raised
// to the file's size so loading evicts nothing; an older, larger limit is kept. Every loaded
// packet counts as published, and the origin is the first one. Metering blocks are recounted from
// the first byte of each packet.
void TFramesModel::Load(capture::TFrameStore&& store) {
  const std::size_t limit = FStore.Limit();
  FCache.clear();
  FStore = std::move(store);
  FStore.SetLimit(std::max(limit, FStore.Size()));
  FPublished = FStore.End();
  FHeldCount = 0;
  FOrigin = FStore.Empty() ? 0 : FStore.At(FStore.Begin()).TimeUs;
  FOriginSet = !FStore.Empty();
  FBase = FStore.Begin();
  FMetering = 0;
  for (std::uint64_t n = FStore.Begin(); n < FStore.End(); ++n)
    if (IsMetering(FStore.At(n), FStore.Head(n, 1, FScratch))) ++FMetering;
  Rebuild();
}

// When the store drops packets to fit the new limit, their rows are removed as well.
void TFramesModel::SetLimit(std::size_t frames) {
  FStore.SetLimit(frames);
  DropEvictedRows();
}

// Binary search, valid only because FRows stays ascending.
int TFramesModel::RowOf(std::uint64_t frame) const {
  const auto it = std::lower_bound(FRows.begin(), FRows.end(), frame);
  if (it == FRows.end() || *it != frame) return -1;
  return static_cast<int>(it - FRows.begin());
}

// row must be a valid row, since FrameAt indexes without checking.
QString TFramesModel::RowText(int row) const {
  QStringList cells;
  const RowCache& cache = Row(FrameAt(row));
  for (int c = 0; c < colCount; ++c) cells << cache.Cells[c];
  return cells.join('\t');
}

// Visits each row once, starting next to from and wrapping around. from may be -1 because the
// double modulo maps negative values into 0 to rows-1. Example: with rows 5 and from 0 going
// backward, it checks 4, 3, 2, 1, 0. Candidates are decoded afresh rather than taken from the
// cache, and failed transfers are matched only on their status text.
int TFramesModel::Find(const QString& text, int from, bool forward) const {
  const int rows = rowCount();
  if (rows == 0 || text.isEmpty()) return -1;
  const std::string needle = text.toStdString();
  for (int step = 1; step <= rows; ++step) {
    const int row = ((forward ? from + step : from - step) % rows + rows) % rows;
    const std::uint64_t frame = FrameAt(row);
    const capture::StoredFrame& f = FStore.At(frame);
    const std::string status = capture::StatusText(f);
    if (!status.empty()) {
      if (capture::ContainsText(status, needle)) return row;
      continue;
    }
    const DecodedFrame d = DecodePacket(f.Endpoint, FStore.Bytes(frame, FScratch));
    if (capture::ContainsText(std::string(d.Name), needle) || capture::ContainsText(d.Summary(), needle)) return row;
  }
  return -1;
}

}  // namespace mpu::monitor
