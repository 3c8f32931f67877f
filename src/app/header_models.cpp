#include "app/header_models.h"

#include <QMimeData>
#include <QPainter>
#include <QPixmap>

#include "app/text.h"
#include "queue/header_queue.h"
#include "queue/queue_actions.h"
#include "store/header_manager.h"
#include "store/header_rec.h"

namespace quillet::app {

namespace {

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

// The row pictures by image index: 3 queued, 2 incomplete.
QPixmap Mark(bool queued) {
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (queued) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 120, 220));
    const QPointF arrow[] = {{2, 1}, {10, 6}, {2, 11}};
    p.drawPolygon(arrow, 3);
  } else {
    p.setPen(QPen(QColor(200, 120, 0), 1.5));
    p.setBrush(QColor(255, 210, 120));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.drawLine(QPointF(6, 3.5), QPointF(6, 7));
    p.drawPoint(QPointF(6, 9));
  }
  return pm;
}

}  // namespace

const void* DraggedRowsSource(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasFormat(QString::fromLatin1(kListRowsMime))) return nullptr;
  bool ok = false;
  const qulonglong id = mime->data(QString::fromLatin1(kListRowsMime)).toULongLong(&ok, 16);
  return ok ? reinterpret_cast<const void*>(static_cast<uintptr_t>(id)) : nullptr;
}

Qt::ItemFlags THeaderListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = TColumnModel::flags(index);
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
  mime->setData(QString::fromLatin1(kListRowsMime),
                QByteArray::number(static_cast<qulonglong>(reinterpret_cast<uintptr_t>(this)), 16));
  return mime;
}

const THeaderRow* THeaderListModel::CachedRow(int row) const {
  if (row != cachedRow_) {
    std::vector<int> codes;
    codes.reserve(Columns().size());
    for (const TColumnDef& c : Columns()) codes.push_back(c.code);
    cached_ = BuildRow(row, codes);
    cachedRow_ = row;
  }
  return cached_.texts.size() == Columns().size() ? &cached_ : nullptr;
}

QString THeaderListModel::CellText(int row, int code) const {
  const THeaderRow* r = CachedRow(row);
  if (r == nullptr) return {};
  for (size_t i = 0; i < Columns().size(); ++i)
    if (Columns()[i].code == code) return FromBytes(r->texts[i]);
  return {};
}

QVariant THeaderListModel::RowDecoration(int row) const {
  static const QPixmap queued = Mark(true);
  static const QPixmap incomplete = Mark(false);
  const THeaderRow* r = CachedRow(row);
  if (r == nullptr) return {};
  if (r->image == 3) return queued;
  if (r->image == 2) return incomplete;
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
  FreeList(list_);
  list_ = std::move(list);
  SetRowCount(list_.Count());
}

void TChooserModel::RefreshRecord(const THeaderRec* rec) {
  if (list_.Count() == 0) return;
  RefreshRow(IndexOf(list_, rec));
}

THeaderRow TChooserModel::BuildRow(int row, const std::vector<int>& codes) const {
  if (row < 0 || row >= list_.Count() || list_.store == nullptr) return {};
  // A running header download adds parts to the records: read them under
  // the store's record lock.
  auto lock = list_.store->LockRecords();
  return FillRow(*list_.records[static_cast<size_t>(row)], codes, nullptr, strings_);
}

TQueueModel::TQueueModel(THeaderQueue& queue, bool history, QObject* parent, std::vector<int> widths)
    : THeaderListModel({{QStringLiteral("Subject"), kColSubject, kLeft, 260},
                        {QStringLiteral("Author"), kColAuthor, kLeft, 120},
                        {history ? QStringLiteral("Size") : QStringLiteral("Size (KB)"), kColSizeKb, kRight, 65},
                        {QStringLiteral("Parts"), kColParts, kRight, 50},
                        {QStringLiteral("Status"), kColStatus, kLeft, 80},
                        {QStringLiteral("Group"), kColGroup, kLeft, 100}},
                       parent),
      queue_(queue) {
  for (size_t i = 0; i < widths.size() && i < Columns().size(); ++i) SetColumnWidth(static_cast<int>(i), widths[i]);
}

void TQueueModel::Reload() {
  UpdateRowCount(queue_.Count());
}

void TQueueModel::RefreshRecord(const THeaderRec* rec) {
  RefreshRow(queue_.IndexOf(rec));
}

THeaderRow TQueueModel::BuildRow(int row, const std::vector<int>& codes) const {
  TQueueEntryRef entry = queue_.GetRefAt(row);
  if (!entry) return {};
  THeaderRow out;  // the queue lists show no row picture
  out.texts.reserve(codes.size());
  for (int code : codes) out.texts.push_back(QueueColumnText(queue_, *entry, code));
  return out;
}

}  // namespace quillet::app
