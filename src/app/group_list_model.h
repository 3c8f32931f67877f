// The "Subscribed Groups" list: rows are the group list's positions, drawn
// on demand with the group's column texts.
#pragma once

#include "app/column_model.h"

namespace quillet {
class TNewsGroups;
}

namespace quillet::app {

class TGroupListModel final : public TColumnModel {
  Q_OBJECT

 public:
  TGroupListModel(TNewsGroups& groups, QObject* parent);

 protected:
  QString CellText(int row, int code) const override;

 private:
  TNewsGroups& groups_;
};

}  // namespace quillet::app
