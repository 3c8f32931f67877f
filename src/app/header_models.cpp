/*
 * Implements the header list models. The base caches one row's texts and picture, draws the row
 * marks and describes a drag by the address of its source model only. The chooser model reads
 * records of a THeaderList snapshot under the store's record lock. The queue model holds its own
 * references to queue entries, and Reload brings its rows in line with the queue in three passes
 * (removals, moves, insertions) so views keep their selection on the same entries. Every change to
 * the rows drops the cached row before the rows change.
 */
#include "app/header_models.h"

#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/text.h"
#include "queue/header_queue.h"
#include "queue/queue_actions.h"
#include "store/header_manager.h"
#include "store/header_rec.h"

namespace quillet::app {

namespace {

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

// The row pictures by image index: 3 queued (picked), 2 incomplete.
QPixmap Mark(bool queued) {
  // Drawn at 12 by 12 on a transparent ground, so only the mark covers the row's background.
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (queued) {
    // Green with a white rim: seen on plain rows and on the blue of a
    // selected one alike.
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(20, 150, 60));
    const QPointF arrow[] = {{2.5, 1.5}, {10.5, 6}, {2.5, 10.5}};
    p.drawPolygon(arrow, 3);
  } else {
    // Otherwise an amber disc with an upright stroke and a dot below it, an exclamation mark.
    p.setPen(QPen(QColor(200, 120, 0), 1.5));
    p.setBrush(QColor(255, 210, 120));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.drawLine(QPointF(6, 3.5), QPointF(6, 7));
    p.drawPoint(QPointF(6, 9));
  }
  return pm;
}

}  // namespace

// Reads back the hex address written by mimeData; a missing format or text that does not parse as
// hex gives null, and the pointer is only compared, never followed.
const void* DraggedRowsSource(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasFormat(QString::fromLatin1(kListRowsMime))) return nullptr;
  bool ok = false;
  const qulonglong id = mime->data(QString::fromLatin1(kListRowsMime)).toULongLong(&ok, 16);
  return ok ? reinterpret_cast<const void*>(static_cast<uintptr_t>(id)) : nullptr;
}

Qt::ItemFlags THeaderListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = TColumnModel::flags(index);
  // Only real cells can start a drag; the base's other flags are kept.
  if (index.isValid()) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList THeaderListModel::mimeTypes() const {
  return {QString::fromLatin1(kListRowsMime)};
}

QMimeData* THeaderListModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  // The rows themselves are the view's selection; the drop asks the source.
  auto* mime = new QMimeData;
  // Example: a model at address 0x7f00 writes the bytes "7f00".
  mime->setData(QString::fromLatin1(kListRowsMime),
                QByteArray::number(static_cast<qulonglong>(reinterpret_cast<uintptr_t>(this)), 16));
  return mime;
}

const THeaderRow* THeaderListModel::CachedRow(int row) const {
  // The cache is rebuilt only when another row is asked for; the codes are gathered in column
  // order, so texts[i] belongs to Columns()[i].
  if (row != cachedRow_) {
    std::vector<int> codes;
    codes.reserve(Columns().size());
    for (const TColumnDef& c : Columns()) codes.push_back(c.code);
    cached_ = BuildRow(row, codes);
    cachedRow_ = row;
  }
  // A row whose text count differs from the column count, such as the empty row BuildRow gives for
  // a row out of range, counts as missing; it stays cached, so asking again does not rebuild it.
  return cached_.texts.size() == Columns().size() ? &cached_ : nullptr;
}

QString THeaderListModel::CellText(int row, int code) const {
  const THeaderRow* r = CachedRow(row);
  if (r == nullptr) return {};
  // Finds the column by its code; the position found indexes the texts, which CachedRow built in
  // the same order.
  for (size_t i = 0; i < Columns().size(); ++i)
    if (Columns()[i].code == code) return FromBytes(r->texts[i]);
  return {};
}

QVariant THeaderListModel::RowDecoration(int row) const {
  // The two pictures are drawn once, on first use, and shared by every model.
  static const QPixmap queued = Mark(true);
  static const QPixmap incomplete = Mark(false);
  const THeaderRow* r = CachedRow(row);
  if (r == nullptr) return {};
  if (r->image == 3) return queued;
  if (r->image == 2) return incomplete;
  // Any other image index shows no picture.
  return {};
}

TChooserModel::TChooserModel(TPSTable& strings, QObject* parent)
    : THeaderListModel({{QStringLiteral("Number"), kColNumber, kRight, 80},
                        {QStringLiteral("Ext"), kColExtension, kLeft, 45},
                        {QStringLiteral("Subject"), kColSubject, kLeft, 310},
                        {QStringLiteral("Author"), kColAuthor, kLeft, 150},
                        {QStringLiteral("Size"), kColSizeKb, kRight, 70},
                        {QStringLiteral("Parts"), kColParts, kRight, 60},
                        {QStringLiteral("Status"), kColStatus, kLeft, 80}},
                       parent),
      strings_(strings) {}

void TChooserModel::SetList(THeaderList list) {
  // The previous snapshot is freed before the new one takes its place; the new row count then
  // makes the views ask for rows again.
  FreeList(list_);
  list_ = std::move(list);
  SetRowCount(list_.Count());
}

void TChooserModel::RefreshRecord(const THeaderRec* rec) {
  // An empty snapshot has no row to repaint.
  if (list_.Count() == 0) return;
  RefreshRow(IndexOf(list_, rec));
}

THeaderRow TChooserModel::BuildRow(int row, const std::vector<int>& codes) const {
  // A row out of range or a snapshot without a store gives an empty row, which CachedRow treats as
  // missing.
  if (row < 0 || row >= list_.Count() || list_.store == nullptr) return {};
  // A running header download adds parts to the records: read them under
  // the store's record lock.
  auto lock = list_.store->LockRecords();
  return FillRow(*list_.records[static_cast<size_t>(row)], codes, nullptr, strings_);
}

namespace {

// The queue's columns; the history adds its sets' post-processing at the end.
std::vector<TColumnDef> QueueColumns(bool history) {
  std::vector<TColumnDef> columns = {
      {QStringLiteral("Subject"), kColSubject, kLeft, 260},
      {QStringLiteral("Author"), kColAuthor, kLeft, 120},
      {history ? QStringLiteral("Size") : QStringLiteral("Size (KB)"), kColSizeKb, kRight, 65},
      {QStringLiteral("Parts"), kColParts, kRight, 50},
      {QStringLiteral("Status"), kColStatus, kLeft, 80},
      {QStringLiteral("Group"), kColGroup, kLeft, 100},
      {QStringLiteral("Category"), kColCategory, kLeft, 80}};
  if (history) columns.push_back({QStringLiteral("Post-processing"), kColPostStatus, kLeft, 200});
  return columns;
}

}  // namespace

TQueueModel::TQueueModel(THeaderQueue& queue, bool history, QObject* parent, std::vector<int> widths)
    : THeaderListModel(QueueColumns(history), parent), queue_(queue) {
  // Widths apply by position; extra widths are ignored and missing ones leave the defaults.
  for (size_t i = 0; i < widths.size() && i < Columns().size(); ++i)
    SetColumnWidth(static_cast<int>(i), widths[i]);
}

void TQueueModel::Reload() {
  std::vector<TQueueEntryRef> now;
  {
    // Only the copy of references is made under the queue's lock; the passes below work on that
    // copy, so later changes to the queue wait for the next reload.
    auto lock = queue_.Lock();
    const int count = queue_.Count();
    now.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) now.push_back(queue_.GetRefAt(i));
  }
  std::unordered_map<const TQueueEntry*, int> rowNow;
  rowNow.reserve(now.size());
  // Each entry's row in the new order, used by all three passes.
  for (size_t i = 0; i < now.size(); ++i) rowNow.emplace(now[i].get(), static_cast<int>(i));

  // 1. Entries that left, in runs from the bottom up.
  for (int r = static_cast<int>(entries_.size()) - 1; r >= 0;) {
    if (rowNow.contains(entries_[static_cast<size_t>(r)].get())) {
      --r;
      continue;
    }
    // Example: rows A B C D with B and C gone: r stops at 2 (C), walks down past B to 0, and rows
    // 1 to 2 go in one removal. Going bottom up keeps the row numbers of the runs still above
    // valid.
    const int last = r;
    while (r >= 0 && !rowNow.contains(entries_[static_cast<size_t>(r)].get())) --r;
    const int first = r + 1;
    beginRemoveRows(QModelIndex(), first, last);
    DropCachedRows();
    entries_.erase(entries_.begin() + first, entries_.begin() + last + 1);
    // The count is set without a notice of its own, since the begin and end calls already tell the
    // views.
    SetRowCountQuietly(static_cast<int>(entries_.size()));
    endRemoveRows();
  }

  // 2. Entries that stayed but changed places: one layout change that
  // carries the persistent indexes (the selection) along.
  const auto byRowNow = [&](const TQueueEntryRef& a, const TQueueEntryRef& b) {
    return rowNow.at(a.get()) < rowNow.at(b.get());
  };
  // After pass 1 every entry shown is still in the queue, so an order that already follows rowNow
  // means nothing moved.
  if (!std::is_sorted(entries_.begin(), entries_.end(), byRowNow)) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // order[to] is the old row that goes to row to; newRowOf is its inverse. Example: A, B, C
    // whose new rows are 1, 2, 0 give order 2 0 1 and newRowOf 1 2 0.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return rowNow.at(entries_[static_cast<size_t>(a)].get()) <
             rowNow.at(entries_[static_cast<size_t>(b)].get());
    });
    std::vector<int> newRowOf(order.size());
    std::vector<TQueueEntryRef> moved;
    moved.reserve(order.size());
    for (size_t to = 0; to < order.size(); ++to) {
      newRowOf[static_cast<size_t>(order[to])] = static_cast<int>(to);
      moved.push_back(std::move(entries_[static_cast<size_t>(order[to])]));
    }
    entries_ = std::move(moved);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // A persistent index past the rows becomes invalid; the rest follow their entries.
    for (const QModelIndex& i : from)
      to.push_back(i.row() < static_cast<int>(newRowOf.size())
                       ? index(newRowOf[static_cast<size_t>(i.row())], i.column())
                       : QModelIndex());
    changePersistentIndexList(from, to);
    DropCachedRows();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  // 3. New entries, top down: the rows above each run already match.
  std::unordered_set<const TQueueEntry*> shown;
  shown.reserve(entries_.size());
  for (const TQueueEntryRef& e : entries_) shown.insert(e.get());
  // After pass 2 the shown entries appear in now in the same order, so inserting each run of
  // unseen entries at its own index makes rows 0 to end-1 match now. Example: now A X Y B over
  // shown A B inserts X Y at rows 1 to 2.
  for (size_t i = 0; i < now.size();) {
    if (shown.contains(now[i].get())) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < now.size() && !shown.contains(now[end].get())) ++end;
    beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(end) - 1);
    DropCachedRows();
    // The references are moved out of now; those slots are not read again.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    std::make_move_iterator(now.begin() + i), std::make_move_iterator(now.begin() + end));
    SetRowCountQuietly(static_cast<int>(entries_.size()));
    endInsertRows();
    i = end;
  }
  // The texts of the rows that stayed may have changed too.
  RefreshAll();
}

TQueueEntry* TQueueModel::EntryAt(int row) const {
  return row >= 0 && row < static_cast<int>(entries_.size()) ? entries_[static_cast<size_t>(row)].get()
                                                             : nullptr;
}

void TQueueModel::RefreshRecord(const THeaderRec* rec) {
  // The list's position first; the model's rows may lag a change in flight.
  const int at = queue_.IndexOf(rec);
  if (const TQueueEntry* e = EntryAt(at); e != nullptr && e->header == rec) {
    RefreshRow(at);
    return;
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->header == rec) RefreshRow(static_cast<int>(i));
}

THeaderRow TQueueModel::BuildRow(int row, const std::vector<int>& codes) const {
  const TQueueEntry* entry = EntryAt(row);
  if (entry == nullptr) return {};
  THeaderRow out;  // the queue lists show no row picture
  out.texts.reserve(codes.size());
  // The texts come in the order of the codes, which CachedRow relies on.
  for (int code : codes) out.texts.push_back(QueueColumnText(queue_, *entry, code));
  return out;
}

}  // namespace quillet::app
