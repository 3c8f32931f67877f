/*
 * Supplies the "Subscribed Groups" list's five columns and turns each cell into text on demand by
 * asking the group list for the group at that row and the column's text by its code, so no row
 * text is kept.
 */
#include "app/group_list_model.h"

#include "app/text.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
}

TGroupListModel::TGroupListModel(TNewsGroups& groups, QObject* parent)
    : TColumnModel({{QStringLiteral("Group Name"), 0, Qt::AlignLeft | Qt::AlignVCenter, 260},
                    {QStringLiteral("Status"), 1, Qt::AlignLeft | Qt::AlignVCenter, 70},
                    {QStringLiteral("Low Article"), 2, kRight, 90},
                    {QStringLiteral("High Article"), 3, kRight, 90},
                    {QStringLiteral("Headers"), 4, kRight, 70}},
                   parent),
      groups_(groups) {}

// The code is the second field of each column in the constructor: 0 for the name through 4 for the
// header count.
QString TGroupListModel::CellText(int row, int code) const {
  return FromBytes(GroupColumnText(groups_.GetAt(row), code));
}

}  // namespace quillet::app
